#include "untLogErrorTransfer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ajustes.h"
#include "esperar.h"
#include "trivoBanco.h"
#include "trivoConfiguracaoDao.h"
#include "untLog.h"
#include "untSincronizar.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::UnorderedElementsAre;

namespace {

constexpr const char* cCarregando = "info: Carregando configuração";

// One ordered record of what the log, the factory and the workers did, from every thread.
// The log can hold the line "Carregando configuração" (a reload caught in progress) and
// the factory can hold the creation of the worker of "lento".
class TJornal {
public:
    void anotar(const std::string& evento)
    {
        std::lock_guard trava(FTrava);
        FEventos.push_back(evento);
    }
    void anotarESegurar(const std::string& evento, bool TJornal::*segurar)
    {
        std::unique_lock trava(FTrava);
        FEventos.push_back(evento);
        FLiberado.wait(trava, [&] { return !(this->*segurar); });
    }
    void definir(bool TJornal::*segurar, bool valor)
    {
        {
            std::lock_guard trava(FTrava);
            this->*segurar = valor;
        }
        FLiberado.notify_all();
    }
    std::vector<std::string> eventos()
    {
        std::lock_guard trava(FTrava);
        return FEventos;
    }
    std::vector<std::string> desde(std::size_t marco)
    {
        const auto todos = eventos();
        return {todos.begin() + static_cast<long>(std::min(marco, todos.size())), todos.end()};
    }
    std::size_t contar(const std::string& evento)
    {
        const auto todos = eventos();
        return static_cast<std::size_t>(std::count(todos.begin(), todos.end(), evento));
    }

    bool FSegurarCarga = false;
    bool FSegurarLento = false;
    bool FSegurarPreso = false;

private:
    std::mutex FTrava;
    std::condition_variable FLiberado;
    std::vector<std::string> FEventos;
};

class TLogJornal final : public ILog {
public:
    explicit TLogJornal(TJornal& aJornal) : FJornal(aJornal) {}
    void info(const std::string& msg) override
    {
        if (msg == "Carregando configuração") FJornal.anotarESegurar("info: " + msg, &TJornal::FSegurarCarga);
        else FJornal.anotar("info: " + msg);
    }
    void error(const std::string& msg) override { FJornal.anotar("erro: " + msg); }

private:
    TJornal& FJornal;
};

std::atomic<int> GTrabalhadoresVivos{0};
std::atomic<int> GExecucoesEmCurso{0};  // runs entered and not yet left

// Stands in for the per-database worker: records its creation, the end of its run and its
// destruction; runs on its database's thread until a stop or a lost connection, or throws
// when told to.
class TTrabalhadorTeste final : public ITrabalho {
public:
    TTrabalhadorTeste(TJornal& aJornal, std::string aDescricao, TAoPerderConexao aAoPerder = {})
        : FJornal(aJornal), FDescricao(std::move(aDescricao)), FAoPerder(std::move(aAoPerder))
    {
        ++GTrabalhadoresVivos;
        FJornal.anotar("criar " + FDescricao);
    }
    ~TTrabalhadorTeste() override
    {
        FJornal.anotar("destruir " + FDescricao);
        --GTrabalhadoresVivos;
    }

    // How a run ends: a lost connection told to the owner, or an error (std or not) thrown.
    enum class TFim { perda, erro, erroNaoStd };

    // As a worker whose connection is lost (or whose run an error ends): its run ends.
    void perderConexao(const std::string& motivo, TFim fim = TFim::perda)
    {
        IExecucao* execucao = nullptr;
        {
            std::lock_guard trava(FTravaPerda);
            FMotivoPerda = motivo;
            FFim = fim;
            execucao = FExecucao;
        }
        if (execucao) execucao->acordar();
    }

    void executar(IExecucao& execucao) override
    {
        struct TEmCurso {
            TEmCurso() { ++GExecucoesEmCurso; }
            ~TEmCurso() { --GExecucoesEmCurso; }
        } emCurso;
        {
            std::lock_guard trava(FTravaPerda);
            FExecucao = &execucao;
        }
        const std::function<bool()> perdida = [this] {
            std::lock_guard trava(FTravaPerda);
            return !FMotivoPerda.empty();
        };
        while (!execucao.getTerminated() && !perdida())
            execucao.aguardarAte(std::chrono::steady_clock::now() + 1h, perdida);
        // "preso" stands for a run stuck in a call that no stop breaks, until the test lets it go.
        if (FDescricao == "preso") FJornal.anotarESegurar("preso", &TJornal::FSegurarPreso);
        FJornal.anotar("fim " + FDescricao);
        if (!perdida()) return;
        if (FFim == TFim::erro) throw std::runtime_error(FMotivoPerda);
        if (FFim == TFim::erroNaoStd) throw 42;
        FAoPerder(FMotivoPerda);
    }

private:
    TJornal& FJornal;
    const std::string FDescricao;
    const TAoPerderConexao FAoPerder;
    std::mutex FTravaPerda;
    std::string FMotivoPerda;
    TFim FFim = TFim::perda;
    IExecucao* FExecucao = nullptr;  // under FTravaPerda
};

class TSincronizarTeste final : public ISincronizar {
public:
    bool finalizado() const override { return false; }
};

class TSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDiretorio = fs::temp_directory_path() / ("supervisor_" + std::to_string(::getpid()));
        fs::remove_all(FDiretorio);
        fs::create_directories(FDiretorio);
        FInstalacao.diretorio = FDiretorio;
        definirNovaTentativa(0);
        FArquivo = TTrivoConfiguracaoDao::getFileName(FDiretorio);
        GTrabalhadoresVivos = 0;
        GExecucoesEmCurso = 0;
    }
    void TearDown() override
    {
        FJornal.definir(&TJornal::FSegurarCarga, false);
        FJornal.definir(&TJornal::FSegurarLento, false);
        FJornal.definir(&TJornal::FSegurarPreso, false);
        FSupervisor.reset();
        fs::remove_all(FDiretorio);
    }

    void definirNovaTentativa(int segundos)
    {
        FInstalacao.ajustes.intervaloNovaTentativa = segundos;
        FInstalacao.ajustes.intervaloNovaTentativaMaximo = 1;
    }

    // "off..." never connects; "instavel" fails its first FFalhasInstavel attempts; "lento"
    // connects only once the test lets it; "mudo" waits, as for a server that never answers,
    // until it is interrupted. The database a worker reaches is its file as a server would
    // name it (see gravar), on this machine.
    TFabricaProcesso fabrica()
    {
        return [this](std::shared_ptr<ITrivoConfiguracao> configuracao, std::shared_ptr<ITrivoBanco> banco,
                      const TAjustes&, std::shared_ptr<ILog> log, TLigacoesProcesso ligacoes,
                      sondaTcp::TInterrompido interrompido) -> TProcessoConectado {
            TAoPerderConexao aoPerder = std::move(ligacoes.aoPerderConexao);
            EXPECT_TRUE(configuracao && log && aoPerder && interrompido);
            const std::string descricao = banco->getDescricao();
            if (descricao.starts_with("off")) throw std::runtime_error("banco fora do ar");
            if (descricao == "instavel" && FFalhasInstavel > 0) {
                --FFalhasInstavel;
                throw std::runtime_error("ainda fora do ar");
            }
            if (descricao == "lento") FJornal.anotarESegurar("conectando lento", &TJornal::FSegurarLento);
            if (descricao == "mudo") {
                FJornal.anotar("conectando mudo");
                while (!interrompido()) std::this_thread::sleep_for(5ms);
                throw std::runtime_error("conexão interrompida");
            }
            // Created under the lock: a test that saw "criar X" in the journal finds this worker,
            // not the one it replaced, when it reaches for it.
            std::lock_guard trava(FTravaTrabalhadores);
            auto trabalhador = std::make_unique<TTrabalhadorTeste>(FJornal, descricao, std::move(aoPerder));
            FTrabalhadores[descricao] = trabalhador.get();
            const TArquivoBanco arquivo{fs::path(banco->getDataBase()).lexically_normal().string(), "2024-03-07 10:00:00"};
            return {std::move(trabalhador), TIdentidadeBanco{{sondaTcp::cEstaMaquina}, arquivo}};
        };
    }
    void perderConexao(const std::string& descricao, const std::string& motivo,
                       TTrabalhadorTeste::TFim fim = TTrabalhadorTeste::TFim::perda)
    {
        std::lock_guard trava(FTravaTrabalhadores);
        FTrabalhadores.at(descricao)->perderConexao(motivo, fim);
    }

    // A fresh last-write time each time, so that every save is a change.
    void tocar() { fs::last_write_time(FArquivo, fs::file_time_type::clock::now() + std::chrono::seconds(++FSegundos)); }

    void gravarConteudo(const std::string& conteudo)
    {
        std::ofstream(FArquivo, std::ios::trunc) << conteudo;
        tocar();
    }

    void gravar(const std::vector<std::string>& descricoes)
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n  <caminhoLog>" +
                          FDiretorio.string() + "</caminhoLog>\n  <bancos>\n";
        for (const auto& descricao : descricoes) {
            // "X=Y" is the entry X on the database of Y, written another way (host, port, path).
            const auto igual = descricao.find('=');
            const std::string nome = descricao.substr(0, igual);
            const bool outraGrafia = igual != std::string::npos;
            const std::string arquivo = outraGrafia ? descricao.substr(igual + 1) : descricao;
            xml += "    <banco>\n      <descricao>" + nome + "</descricao>\n      <hostName>" +
                   (outraGrafia ? "localhost" : "127.0.0.1") + "</hostName>\n      <port>" +
                   (outraGrafia ? "0" : "3050") + "</port>\n      <dataBase>/dados/./" + arquivo +
                   ".fdb</dataBase>\n    </banco>\n";
        }
        gravarConteudo(xml + "  </bancos>\n</configuracao>\n");
    }

    void iniciar()
    {
        FSupervisor = std::make_unique<TLogErrorTransfer>(
            std::make_shared<TLogJornal>(FJornal), FSincronizar, fabrica(), FInstalacao,
            [this](const std::vector<TEstadoBanco>& estados) {
                std::lock_guard trava(FTravaEstados);
                FEstados.push_back(estados);
                FEstado = formatarStatus(estados);
            });
        FSupervisor->iniciar();
    }

    void parar() { FSupervisor->parar(); }

    // Touch the file until a reload comes, hold that reload before it reads the file,
    // put descricoes in place and let it go: it reads them, and the watcher, seeing the
    // newer time, runs exactly one more reload with the same list. Returns once that one
    // has started its workers; from then on every save gives exactly one reload.
    void sincronizarVigia(const std::vector<std::string>& descricoes)
    {
        FJornal.definir(&TJornal::FSegurarCarga, true);
        const std::size_t cargas = FJornal.contar(cCarregando);
        while (FJornal.contar(cCarregando) == cargas) {
            tocar();
            esperarAte([&] { return FJornal.contar(cCarregando) > cargas; }, 300ms);
        }
        gravar(descricoes);
        FJornal.definir(&TJornal::FSegurarCarga, false);
        ASSERT_TRUE(esperarAte([&] {
            return FJornal.contar(cCarregando) == cargas + 2 &&
                   (descricoes.empty() || FJornal.eventos().back() == "criar " + descricoes.back());
        }));
    }

    // The line of a load that cannot read the file: the file's name and the parser's fault.
    ::testing::Matcher<std::string> erroLeitura() const
    {
        return ::testing::StartsWith("erro: Erro ao ler o arquivo de configuração " + FArquivo + ": ");
    }

    bool esperarEventos(std::size_t marco, std::size_t quantidade)
    {
        return esperarAte([&] { return FJornal.desde(marco).size() >= quantidade; });
    }

    // Databases A and "preso", whose run ignores a stop until the journal lets it go.
    bool iniciarComUmPreso()
    {
        FJornal.definir(&TJornal::FSegurarPreso, true);
        gravar({"A", "preso"});
        iniciar();
        // Running, not only created: a stop that comes before a run starts never runs it.
        return esperarAte([&] {
            return FJornal.contar("criar A") == 1 && FJornal.contar("criar preso") == 1 && GExecucoesEmCurso == 2;
        });
    }

    std::string estado()
    {
        std::lock_guard trava(FTravaEstados);
        return FEstado;
    }

    // The lines that say an entry was left out, in order.
    std::vector<std::string> ignorados()
    {
        std::vector<std::string> linhas;
        for (const auto& evento : FJornal.eventos())
            if (evento.starts_with("erro: Banco ")) linhas.push_back(evento);
        return linhas;
    }

    fs::path FDiretorio;
    TInstalacao FInstalacao;  // no settings file: only the retry schedule matters here
    std::string FArquivo;
    int FSegundos = 0;
    TJornal FJornal;
    TSincronizarTeste FSincronizar;
    std::unique_ptr<TLogErrorTransfer> FSupervisor;
    std::atomic<int> FFalhasInstavel{0};
    std::mutex FTravaTrabalhadores;
    std::map<std::string, TTrabalhadorTeste*> FTrabalhadores;
    std::mutex FTravaEstados;
    std::vector<std::vector<TEstadoBanco>> FEstados;  // every report, in order
    std::string FEstado;                              // the status line of the last report
};

// Every database connects on its own thread: one that is slow to answer delays no other and
// a failing one gets one error line; with intervaloNovaTentativa=0 nothing is tried again.
// The stop ends every worker, and one still connecting is destroyed without being started.
TEST_F(TSupervisorTest, ativaEmParaleloSemNovaTentativaEParaTodos)
{
    FJornal.definir(&TJornal::FSegurarLento, true);
    gravar({"lento", "A", "off-line", "B"});
    iniciar();
    ASSERT_TRUE(esperarAte([&] {
        return FJornal.contar("criar A") == 1 && FJornal.contar("criar B") == 1 &&
               FJornal.contar("erro: Falha ao ativar processo no banco off-line: banco fora do ar") == 1 &&
               FJornal.contar("conectando lento") == 1;
    }));
    // A worker is counted active once its thread has reported, a moment after its creation.
    EXPECT_TRUE(esperarAte([&] {
        return estado() == "4 bancos: 2 ativos, 1 conectando (lento), 1 em falha (off-line: banco fora do ar)";
    })) << estado();
    std::thread parada([this] { parar(); });
    // Every database is told to stop before any is waited for: A's end shows lento was told.
    const bool fimA = esperarAte([&] { return FJornal.contar("fim A") == 1; });
    FJornal.definir(&TJornal::FSegurarLento, false);
    parada.join();
    ASSERT_TRUE(fimA);
    EXPECT_EQ(FJornal.contar("erro: Falha ao ativar processo no banco off-line: banco fora do ar"), 1u);
    EXPECT_EQ(FJornal.contar("info: Nova tentativa de ativar o banco off-line"), 0u);
    for (const char* evento : {"fim A", "destruir A", "fim B", "destruir B", "criar lento", "destruir lento"})
        EXPECT_EQ(FJornal.contar(evento), 1u) << evento;
    EXPECT_EQ(FJornal.contar("fim lento"), 0u);  // never started
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// Entries that lead to one database give one worker, whichever connects first; the other is
// named in one error line beside the one that drives it, and its worker never starts.
TEST_F(TSupervisorTest, mesmoBancoDuasVezesTemUmSoProcesso)
{
    gravar({"A", "B", "A2=A"});
    iniciar();
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar B") == 1 && ignorados().size() == 1; }));
    const bool aDirige = ignorados()[0] == "erro: Banco A2 ignorado: é o mesmo banco de A";
    if (!aDirige) {
        EXPECT_EQ(ignorados()[0], "erro: Banco A ignorado: é o mesmo banco de A2");
    }
    const std::string dono = aDirige ? "A" : "A2";
    const std::string fora = aDirige ? "A2" : "A";
    EXPECT_THAT(estado(), ::testing::HasSubstr(fora + ": mesmo banco de " + dono));
    parar();
    EXPECT_EQ(FJornal.contar("fim " + dono), 1u);
    EXPECT_EQ(FJornal.contar("fim " + fora), 0u);  // connected, found the database taken, never started
    EXPECT_EQ(ignorados().size(), 1u);
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// An entry that cannot connect never keeps out the one that can: the good entry drives the
// database, the failing one keeps its error line and its retries. One that connects later
// to the driven database is left out with one line however long it waits, and takes the
// database over once the entry that drove it lost its connection, or drives it again.
TEST_F(TSupervisorTest, entradaComFalhaNaoEscondeAOutraETomaOLugarDepois)
{
    definirNovaTentativa(1);
    FFalhasInstavel = 2;
    gravar({"off=A", "instavel=A", "A"});
    iniciar();
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar A") == 1 && ignorados().size() == 1; }));
    EXPECT_EQ(ignorados()[0], "erro: Banco instavel ignorado: é o mesmo banco de A");
    // Several longest intervals later: still one line, and "instavel" did not connect again.
    const std::size_t falhasOff = FJornal.contar("erro: Falha ao ativar processo no banco off: banco fora do ar");
    ASSERT_TRUE(esperarAte([&] {
        return FJornal.contar("erro: Falha ao ativar processo no banco off: banco fora do ar") >= falhasOff + 3;
    }));
    EXPECT_EQ(ignorados().size(), 1u);
    EXPECT_EQ(FJornal.contar("criar instavel"), 1u);
    EXPECT_EQ(FJornal.contar("fim A"), 0u);

    perderConexao("A", "conexão derrubada");
    // Whichever entry connects first drives the database; the other is left out.
    ASSERT_TRUE(esperarAte([&] {
        return FJornal.contar("erro: Banco A ignorado: é o mesmo banco de instavel") == 1 ||
               FJornal.contar("info: Processo do banco A ativo novamente") == 1;
    }));
    const bool instavelDirige = FJornal.contar("info: Processo do banco A ativo novamente") == 0;
    EXPECT_EQ(FJornal.contar("info: Processo do banco instavel ativo novamente"), instavelDirige ? 1u : 0u);
    parar();
    EXPECT_EQ(FJornal.contar("fim instavel"), instavelDirige ? 1u : 0u);
    EXPECT_EQ(FJornal.contar("erro: Banco instavel ignorado: é o mesmo banco de A"), 1u);
    EXPECT_EQ(FJornal.contar("erro: Banco off ignorado: é o mesmo banco de A"), 0u);
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// A server that never answers holds neither a reload nor the stop: the connection in
// progress is given up at once, without a failure line, and the other databases go on.
TEST_F(TSupervisorTest, conexaoSemRespostaNaoSeguraRecargaNemParada)
{
    definirNovaTentativa(1);
    gravar({"mudo", "A"});
    iniciar();
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("conectando mudo") == 1 && FJornal.contar("criar A") == 1; }));

    const std::size_t marco = FJornal.eventos().size();
    gravar({"mudo", "B"});
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar B") == 1 && FJornal.contar("conectando mudo") >= 2; }));
    EXPECT_THAT(FJornal.desde(marco), ::testing::IsSupersetOf({"fim A", "destruir A"}));
    parar();
    EXPECT_EQ(FJornal.contar("erro: Falha ao ativar processo no banco mudo: conexão interrompida"), 0u);
    EXPECT_EQ(FJornal.contar("destruir B"), 1u);
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// A database down at start is tried again on the schedule until it connects: each failed
// attempt and its next time in the log, then one recovery line; the host sees it failing
// with the reason, then active.
TEST_F(TSupervisorTest, bancoForaDoArNoInicioETentadoDeNovo)
{
    definirNovaTentativa(1);
    FFalhasInstavel = 2;
    gravar({"instavel"});
    iniciar();
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar instavel") == 1; }));
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("info: Processo do banco instavel ativo novamente") == 1; }));
    parar();
    std::vector<std::string> historia;
    for (const auto& evento : FJornal.eventos())
        if (evento.find("instavel") != std::string::npos) historia.push_back(evento);
    const auto falha = StrEq("erro: Falha ao ativar processo no banco instavel: ainda fora do ar");
    const auto novaTentativa = StartsWith("info: Nova tentativa de ativar o banco instavel às ");
    EXPECT_THAT(historia, ElementsAre(falha, novaTentativa, falha, novaTentativa, "criar instavel",
                                      "info: Processo do banco instavel ativo novamente", "fim instavel",
                                      "destruir instavel"));
    std::lock_guard trava(FTravaEstados);
    ASSERT_GE(FEstados.size(), 3u);
    EXPECT_EQ(FEstados[1].at(0).descricao, "instavel");
    EXPECT_EQ(FEstados[1].at(0).situacao, TSituacaoBanco::emFalha);
    EXPECT_EQ(FEstados[1].at(0).motivo, "ainda fora do ar");
    EXPECT_EQ(FEstados.back().at(0).situacao, TSituacaoBanco::ativo);
}

// A worker that loses its connection is replaced by a new one after the wait; the loss is
// one error line with the reason and the next time, the return one information line.
TEST_F(TSupervisorTest, conexaoPerdidaTrocaOProcesso)
{
    definirNovaTentativa(1);
    gravar({"A", "B"});
    iniciar();
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar A") == 1 && FJornal.contar("criar B") == 1; }));
    perderConexao("A", "conexão derrubada");
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("info: Processo do banco A ativo novamente") == 1; }));
    parar();
    const auto eventos = FJornal.eventos();
    const auto perda = std::find_if(eventos.begin(), eventos.end(), [](const std::string& e) {
        return e.starts_with("erro: Conexão com o banco A perdida: conexão derrubada; nova tentativa às ");
    });
    ASSERT_NE(perda, eventos.end());
    EXPECT_EQ(FJornal.contar("criar A"), 2u);
    EXPECT_EQ(FJornal.contar("destruir A"), 2u);
    EXPECT_EQ(FJornal.contar("criar B"), 1u);  // the other database went on untouched
    EXPECT_LT(std::find(eventos.begin(), eventos.end(), "destruir A") - eventos.begin(), perda - eventos.begin());
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// An error that ends a worker's run once ended its thread with no more than a line on standard
// error, and the database went quiet while shown active: now the log has it too, the
// database shows the failure, and it is connected again on the schedule like a lost one.
TEST_F(TSupervisorTest, erroQueEncerraOProcessoVaiAoLogEOBancoETentadoDeNovo)
{
    struct TCaso {
        TTrabalhadorTeste::TFim fim;
        const char* motivo;  // what the log, standard error and the status line say
    };
    const TCaso casos[] = {{TTrabalhadorTeste::TFim::erro, "falha inesperada"},
                           {TTrabalhadorTeste::TFim::erroNaoStd, "erro desconhecido"}};
    definirNovaTentativa(1);
    gravar({"A"});
    iniciar();
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(caso.motivo);
        ASSERT_TRUE(esperarAte([&] { return estado() == "1 banco: 1 ativo"; })) << estado();
        const std::size_t criados = FJornal.contar("criar A");
        ::testing::internal::CaptureStderr();
        perderConexao("A", "falha inesperada", caso.fim);
        ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar A") == criados + 1; }));
        const std::string saidaErro = ::testing::internal::GetCapturedStderr();
        const std::string linha = std::string("Processo do banco A encerrado por erro: ") + caso.motivo;
        EXPECT_EQ(saidaErro, linha + "\n");
        EXPECT_EQ(FJornal.contar("destruir A"), criados);
        const auto eventos = FJornal.eventos();
        EXPECT_EQ(std::count_if(eventos.begin(), eventos.end(),
                                [&](const std::string& e) { return e.starts_with("erro: " + linha + "; nova tentativa às "); }),
                  1);
        std::lock_guard trava(FTravaEstados);
        EXPECT_TRUE(std::any_of(FEstados.begin(), FEstados.end(), [&](const std::vector<TEstadoBanco>& estados) {
            return estados.size() == 1 && estados[0].situacao == TSituacaoBanco::emFalha && estados[0].motivo == caso.motivo;
        }));
    }
    parar();
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// Every change restarts all workers, stopping the old ones before creating any new one;
// a malformed file leaves the running workers alone until a good file comes.
TEST_F(TSupervisorTest, recarregaACadaMudancaEMalformadoMantemOsProcessos)
{
    gravar({});
    iniciar();
    ASSERT_TRUE(esperarEventos(0, 1));
    sincronizarVigia({"A"});

    std::size_t marco = FJornal.eventos().size();
    gravar({"A", "B"});
    ASSERT_TRUE(esperarEventos(marco, 5));
    const auto recarga = FJornal.desde(marco);
    EXPECT_THAT(std::vector(recarga.begin(), recarga.begin() + 3), ElementsAre(cCarregando, "fim A", "destruir A"));
    EXPECT_THAT(std::vector(recarga.begin() + 3, recarga.end()), UnorderedElementsAre("criar A", "criar B"));

    // The malformed file is read by its own reload; the good one comes while the next
    // reload is held before reading, so nothing else can read either of them.
    marco = FJornal.eventos().size();
    gravarConteudo("<configuracao><bancos><banco>");
    ASSERT_TRUE(esperarEventos(marco, 1));
    sincronizarVigia({"B"});
    // The malformed file's reload touched nothing but its error line; each good one stopped
    // everything first.
    const auto depois = FJornal.desde(marco);
    ASSERT_EQ(depois.size(), 12u);
    EXPECT_THAT(std::vector(depois.begin(), depois.begin() + 3), ElementsAre(cCarregando, erroLeitura(), cCarregando));
    EXPECT_THAT(std::vector(depois.begin() + 3, depois.begin() + 7),
                UnorderedElementsAre("fim A", "destruir A", "fim B", "destruir B"));
    EXPECT_THAT(std::vector(depois.begin() + 7, depois.end()),
                ElementsAre("criar B", cCarregando, "fim B", "destruir B", "criar B"));

    marco = FJornal.eventos().size();
    parar();
    EXPECT_THAT(FJornal.desde(marco), ElementsAre("fim B", "destruir B"));
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// A first load that fails starts nothing and is not retried, but the workers a later
// reload starts are still stopped in order when the service stops.
TEST_F(TSupervisorTest, primeiraCargaFalhaERecargaPosteriorEParadaNoFim)
{
    gravarConteudo("isto não é xml");
    iniciar();
    ASSERT_TRUE(esperarEventos(0, 2));
    EXPECT_THAT(FJornal.eventos(), ElementsAre(cCarregando, erroLeitura()));
    sincronizarVigia({"A"});
    EXPECT_EQ(FJornal.contar("criar A"), 2u);

    const std::size_t marco = FJornal.eventos().size();
    parar();
    EXPECT_THAT(FJornal.desde(marco), ElementsAre("fim A", "destruir A"));
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// The stop of the process: every run ends (one with an upload in progress would finish it
// first) and no worker is destroyed, their connections staying until the supervisor is; a run
// stuck in a call that ignores the stop is waited for up to timeoutEnvio + timeoutConexao,
// named in one line and left to the process's end.
TEST_F(TSupervisorTest, paradaNoFimDoProcessoMantemOsProcessosENaoFicaPresa)
{
    FInstalacao.ajustes.timeoutEnvio = 1;
    FInstalacao.ajustes.timeoutConexao = 1;
    ASSERT_TRUE(iniciarComUmPreso());

    const std::size_t marco = FJornal.eventos().size();
    FSupervisor->pararNoFimDoProcesso();
    EXPECT_THAT(FJornal.desde(marco),
                UnorderedElementsAre("fim A", "preso",
                                     "erro: O processo do banco preso não terminou em 2 s; o serviço termina sem "
                                     "esperar por ele"));
    EXPECT_EQ(GTrabalhadoresVivos, 2);

    FJornal.definir(&TJornal::FSegurarPreso, false);
    FSupervisor.reset();
    EXPECT_EQ(FJornal.contar("destruir A") + FJornal.contar("destruir preso"), 2u);
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// A reload waits for a run stuck in a call that ignores the stop up to timeoutConexao and a few
// seconds, names it in one line and starts the new workers; the database of the stuck one is
// claimed by it until it ends on its own, which it says, and then the entry's new worker takes
// it at once, not at its next look an hour later. What is left behind is joined in the end.
TEST_F(TSupervisorTest, recargaNaoEsperaProcessoPresoQueDevolveOBancoAoTerminar)
{
    definirNovaTentativa(1);
    FInstalacao.ajustes.intervaloNovaTentativaMaximo = 3600;
    FInstalacao.ajustes.timeoutConexao = 1;
    ASSERT_TRUE(iniciarComUmPreso());

    gravar({"preso", "B"});
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar B") == 1 && ignorados().size() == 1; }));
    EXPECT_EQ(FJornal.contar("erro: O processo do banco preso não terminou em 6 s; a recarga segue sem esperar por ele"), 1u);
    EXPECT_EQ(ignorados()[0], "erro: Banco preso ignorado: é o mesmo banco de preso");
    EXPECT_EQ(FJornal.contar("fim A"), 1u);
    EXPECT_EQ(FJornal.contar("fim preso"), 0u);

    FJornal.definir(&TJornal::FSegurarPreso, false);
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar preso") == 3; }));
    EXPECT_EQ(FJornal.contar("info: O processo do banco preso, deixado pela recarga, terminou"), 1u);
    EXPECT_THAT(estado(), ::testing::Not(::testing::HasSubstr("mesmo banco")));
    parar();
    FSupervisor.reset();
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// The stop of the process after such a reload: the run left behind gets the same last chance as
// the others and, still stuck, is named and left to the process's end; the stop does not wait
// for it. Destroying the supervisor joins it once it is let go.
TEST_F(TSupervisorTest, paradaNoFimDoProcessoDepoisDeRecargaQueDeixouProcessoPreso)
{
    FInstalacao.ajustes.timeoutEnvio = 1;
    FInstalacao.ajustes.timeoutConexao = 1;
    FJornal.definir(&TJornal::FSegurarPreso, true);
    gravar({"preso"});
    iniciar();
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar preso") == 1; }));
    std::ofstream(FDiretorio / TAjustes::cNomeArquivo) << "timeoutEnvio=1\ntimeoutConexao=1\n";  // read by the reload
    gravar({"A"});
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("criar A") == 1; }));

    const std::size_t marco = FJornal.eventos().size();
    FSupervisor->pararNoFimDoProcesso();
    EXPECT_THAT(FJornal.desde(marco),
                UnorderedElementsAre("fim A", "erro: O processo do banco preso não terminou em 2 s; o serviço termina sem "
                                              "esperar por ele"));
    EXPECT_EQ(GTrabalhadoresVivos, 2);

    FJornal.definir(&TJornal::FSegurarPreso, false);
    FSupervisor.reset();
    EXPECT_EQ(FJornal.contar("info: O processo do banco preso, deixado pela recarga, terminou"), 1u);
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

}  // namespace
