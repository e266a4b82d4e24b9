#include "untLogErrorTransfer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "esperar.h"
#include "trivoBanco.h"
#include "trivoConfiguracaoDao.h"
#include "untDiretorioPrograma.h"
#include "untLog.h"
#include "untSincronizar.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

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

// Stands in for the per-database worker: records its creation, the end of its thread and
// its destruction.
class TTrabalhadorTeste final : public TThread {
public:
    TTrabalhadorTeste(TJornal& aJornal, std::string aDescricao) : FJornal(aJornal), FDescricao(std::move(aDescricao))
    {
        ++GTrabalhadoresVivos;
        FJornal.anotar("criar " + FDescricao);
    }
    ~TTrabalhadorTeste() override
    {
        terminate();
        waitFor();
        FJornal.anotar("destruir " + FDescricao);
        --GTrabalhadoresVivos;
    }

protected:
    void Execute() override
    {
        while (!getTerminated()) dormir(1h);
        FJornal.anotar("fim " + FDescricao);
    }

private:
    TJornal& FJornal;
    const std::string FDescricao;
};

class TSincronizarTeste final : public ISincronizar {
public:
    void sincronizar() override { ++FChamadas; }
    bool finalizado() const override { return false; }
    std::atomic<int> FChamadas{0};
};

class TSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDiretorio = fs::temp_directory_path() / ("supervisor_" + std::to_string(::getpid()));
        fs::remove_all(FDiretorio);
        fs::create_directories(FDiretorio);
        diretorioPrograma::definir(FDiretorio);
        FArquivo = TTrivoConfiguracaoDao::getFileName();
        GTrabalhadoresVivos = 0;
    }
    void TearDown() override
    {
        FJornal.definir(&TJornal::FSegurarCarga, false);
        FJornal.definir(&TJornal::FSegurarLento, false);
        FSupervisor.reset();
        diretorioPrograma::definir({});
        fs::remove_all(FDiretorio);
    }

    TFabricaProcesso fabrica()
    {
        return [this](std::shared_ptr<ITrivoConfiguracao> configuracao, std::shared_ptr<ITrivoBanco> banco,
                      std::shared_ptr<ILog> log) -> std::unique_ptr<TThread> {
            EXPECT_TRUE(configuracao && log);
            const std::string descricao = banco->getDescricao();
            if (descricao.starts_with("off")) throw std::runtime_error("banco fora do ar");
            if (descricao == "lento") FJornal.anotarESegurar("conectando lento", &TJornal::FSegurarLento);
            return std::make_unique<TTrabalhadorTeste>(FJornal, descricao);
        };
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
        for (const auto& descricao : descricoes)
            xml += "    <banco>\n      <descricao>" + descricao + "</descricao>\n    </banco>\n";
        gravarConteudo(xml + "  </bancos>\n</configuracao>\n");
    }

    void iniciar()
    {
        FSupervisor = std::make_unique<TLogErrorTransfer>(std::make_shared<TLogJornal>(FJornal), FSincronizar, fabrica());
        FSupervisor->setAoMudarEstados([this](const std::vector<TEstadoBanco>& estados) {
            std::lock_guard trava(FTravaEstado);
            FEstado = formatarStatus(estados);
        });
        FSupervisor->start();
    }

    void parar()
    {
        FSupervisor->terminate();
        FSupervisor->waitFor();
    }

    // The watcher takes its first reading when its thread begins, which the test cannot
    // see. Touch the file until a reload comes, hold that reload before it reads the file,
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

    std::string estado()
    {
        std::lock_guard trava(FTravaEstado);
        return FEstado;
    }

    fs::path FDiretorio;
    std::string FArquivo;
    std::mutex FTravaEstado;
    std::string FEstado;  // the status line of the last load
    int FSegundos = 0;
    TJornal FJornal;
    TSincronizarTeste FSincronizar;
    std::unique_ptr<TLogErrorTransfer> FSupervisor;
};

// One worker per entry in file order (two entries of one database give two); a failing
// entry gets one error line and the others still start; the stop ends each worker and
// destroys it before the next is told to stop.
TEST_F(TSupervisorTest, iniciaUmPorEntradaEParaUmDeCadaVez)
{
    gravar({"A", "off-line", "A", "B"});
    iniciar();
    ASSERT_TRUE(esperarEventos(0, 5));
    ASSERT_TRUE(esperarAte([&] { return FSincronizar.FChamadas > 0; }));
    EXPECT_EQ(estado(), "4 bancos: 3 ativos, 1 em falha (off-line: banco fora do ar)");
    parar();
    EXPECT_THAT(FJornal.eventos(),
                ElementsAre(cCarregando, "criar A", "erro: Falha ao ativar processo no banco off-line: banco fora do ar",
                            "criar A", "criar B", "fim A", "destruir A", "fim A", "destruir A", "fim B", "destruir B"));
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
    EXPECT_THAT(FJornal.desde(marco), ElementsAre(cCarregando, "fim A", "destruir A", "criar A", "criar B"));

    // The malformed file is read by its own reload; the good one comes while the next
    // reload is held before reading, so nothing else can read either of them.
    marco = FJornal.eventos().size();
    gravarConteudo("<configuracao><bancos><banco>");
    ASSERT_TRUE(esperarEventos(marco, 1));
    sincronizarVigia({"B"});
    EXPECT_THAT(FJornal.desde(marco),
                ElementsAre(cCarregando, erroLeitura(), cCarregando, "fim A", "destruir A", "fim B", "destruir B",
                            "criar B", cCarregando, "fim B", "destruir B", "criar B"));

    marco = FJornal.eventos().size();
    parar();
    EXPECT_THAT(FJornal.desde(marco), ElementsAre("fim B", "destruir B"));
    EXPECT_EQ(GTrabalhadoresVivos, 0);
}

// The final stop waits for a reload in progress on the watcher thread and then stops what
// that reload started: no worker outlives the supervisor.
TEST_F(TSupervisorTest, pararDuranteRecargaNaoDeixaProcessoRodando)
{
    gravar({"A"});
    iniciar();
    ASSERT_TRUE(esperarEventos(0, 2));
    sincronizarVigia({"A"});

    FJornal.definir(&TJornal::FSegurarLento, true);
    gravar({"A", "lento", "B"});
    ASSERT_TRUE(esperarAte([&] { return FJornal.contar("conectando lento") == 1; }));
    const std::size_t fimAntes = FJornal.contar("fim A");
    FSupervisor->terminate();
    // Give a stop that ignores the reload every chance to touch the workers now.
    EXPECT_FALSE(esperarAte([&] { return FJornal.contar("fim A") > fimAntes; }, 300ms));
    FJornal.definir(&TJornal::FSegurarLento, false);
    FSupervisor->waitFor();

    const auto eventos = FJornal.eventos();
    EXPECT_THAT(std::vector(eventos.end() - 8, eventos.end()),
                ElementsAre("criar lento", "criar B", "fim A", "destruir A", "fim lento", "destruir lento", "fim B",
                            "destruir B"));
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

}  // namespace
