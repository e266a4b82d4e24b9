// Benchmarks of the whole service on this machine: Firebird on 127.0.0.1, the reference
// collector's request handling in this process, the real executable installed in a
// directory of its own. Prints figures; not a test.
//   benchTransfer [drenagem|latencia|memoria|parada|recuperacao|reenvio|textoGrande|tudo]
//                 [--linhas N] [--rodadas N] [--comparar OUTRO_EXECUTAVEL]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <pugixml.hpp>

#include "bancoBench.h"
#include "coletorLogError.h"
#include "datasetUtil.h"
#include "endpointTeste.h"
#include "instalacaoServico.h"
#include "releTcp.h"
#include "processoColetor.h"

namespace {

using relogio = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string cToken = "8F14E45F-CEEA-467A-9575-0D3B4AB2F1E1";

// The collector's handling on a loopback port, as the reference program runs it.
class TColetorBench {
public:
    explicit TColetorBench(TColetorLogError::TAoReceber aoReceber)
        : FColetor(TOpcoesColetor{cToken, {}, 0, 0ms}, std::move(aoReceber))
    {
        FColetor.registrar(FServidor);
        FPorta = FServidor.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServidor.listen_after_bind(); });
        while (!FServidor.is_running()) std::this_thread::yield();
    }
    ~TColetorBench()
    {
        FServidor.stop();
        FThread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(FPorta) + "/" + cToken + "/gravarLogError.php"; }

private:
    TServidorColetor FServidor{cLimiteCorpoPadrao};
    TColetorLogError FColetor;
    std::thread FThread;
    int FPorta = 0;
};

std::filesystem::path diretorioBench(const std::string& nome)
{
    return std::filesystem::temp_directory_path() / ("trivo_bench_" + nome + "_" + std::to_string(::getpid()));
}

// Gives up at the limit, or soon after the service has exited or could not start a worker.
// The health check reads /proc and every log file, so it runs now and then, not at every
// poll: the waits sit inside measured intervals and must not compete with the service.
bool esperar(const std::function<bool()>& condicao, std::chrono::seconds limite,
             const TInstalacaoServico* servico = nullptr)
{
    constexpr auto cIntervaloVerificacao = 200ms;
    auto proximaVerificacao = relogio::now();
    return esperarAte([&] {
        if (condicao()) return true;
        if (servico && relogio::now() >= proximaVerificacao) {
            if (servico->memoriaKb() == 0 || servico->contarNoLog("Falha ao ativar processo") > 0)
                throw std::runtime_error("o serviço falhou: " + servico->saida());
            proximaVerificacao = relogio::now() + cIntervaloVerificacao;
        }
        return false;
    }, limite);
}

double executarPiso(const TBancoBench& banco)
{
    const std::string comando = std::string(TRIVO_BENCH_PISO) + " '" + banco.getUrl() + "'";
    FILE* saida = ::popen(comando.c_str(), "r");
    if (!saida) throw std::runtime_error("não foi possível executar o piso");
    char linha[256] = {};
    std::string texto;
    while (std::fgets(linha, sizeof linha, saida)) texto += linha;
    if (::pclose(saida) != 0) throw std::runtime_error("o piso falhou: " + texto);
    std::printf("  %s", texto.c_str());
    const auto igual = texto.rfind("= ");
    return std::stod(texto.substr(igual + 2));
}

struct TResultadoDrenagem {
    double taxa = 0;  // rows per second
    long picoKb = 0;
};

TResultadoDrenagem drenarComServico(int linhas, const std::string& executavel)
{
    TBancoBench banco("bench_drenagem");
    banco.inserirPendentes(linhas);
    std::atomic<long> recebidas{0};
    TColetorBench coletor([&](const TDocumentoRecebido& documento) { recebidas += static_cast<long>(documento.linhas); });
    TInstalacaoServico servico(diretorioBench("drenagem"), executavel);
    servico.gravarConf(coletor.url(), senhaSysdba());
    servico.gravarConfiguracao({{"bench", "127.0.0.1", 3050, banco.getCaminho()}}, "12345678000199");

    const auto conexao = banco.conectar();
    const auto inicio = relogio::now();
    servico.iniciar();
    const bool drenou = esperar([&] { return recebidas >= linhas; }, 600s, &servico) &&
                        esperar([&] { return banco.contarPendentes(*conexao) == 0; }, 120s, &servico);
    const double segundos = std::chrono::duration<double>(relogio::now() - inicio).count();
    // VmHWM is the kernel's own high-water mark: one reading while the process still runs holds the peak.
    const long picoKb = servico.memoriaKb("VmHWM");
    servico.parar();
    if (!drenou) throw std::runtime_error("a drenagem não terminou; recebidas " + std::to_string(recebidas.load()));
    std::printf("  serviço: %d linhas em %.3f s = %.0f linhas/s (do início do processo à última marca)\n", linhas,
                segundos, linhas / segundos);
    return {linhas / segundos, picoKb};
}

double mediana(std::vector<double> valores)
{
    std::sort(valores.begin(), valores.end());
    return valores[valores.size() / 2];
}

// The floor and the service run in turns, each on a fresh database: a single pair on a shared
// machine swings by a fifth either way, the medians much less. --comparar adds another build
// of the service to every round.
void drenagem(int linhas, int rodadas, const std::string& comparar)
{
    std::printf("Drenagem: %d linhas pendentes num banco, coletor em 127.0.0.1, %d rodadas alternadas\n", linhas,
                rodadas);
    std::vector<std::string> executaveis{TRIVO_EXECUTAVEL};
    if (!comparar.empty()) executaveis.push_back(comparar);
    std::vector<double> pisos;
    std::map<std::string, std::vector<double>> servicos, razoes;
    std::map<std::string, long> picosKb;
    for (int i = 0; i < rodadas; ++i) {
        {
            TBancoBench banco("bench_piso");
            banco.inserirPendentes(linhas);
            pisos.push_back(executarPiso(banco));
        }
        for (const std::string& executavel : executaveis) {
            const TResultadoDrenagem servico = drenarComServico(linhas, executavel);
            servicos[executavel].push_back(servico.taxa);
            razoes[executavel].push_back(servico.taxa / pisos.back());
            picosKb[executavel] = std::max(picosKb[executavel], servico.picoKb);
        }
    }
    std::printf("  mediana do piso: %.0f linhas/s\n", mediana(pisos));
    for (const std::string& executavel : executaveis) {
        const auto& r = razoes[executavel];
        std::printf("  %s: mediana %.0f linhas/s; razão serviço/piso mediana %.2f, mín %.2f, máx %.2f (meta >= 0.80)\n",
                    executavel.c_str(), mediana(servicos[executavel]), mediana(r), *std::min_element(r.begin(), r.end()),
                    *std::max_element(r.begin(), r.end()));
        std::printf("    pico de memória (VmHWM): %.1f MB (meta <= 30 MB); Qt no executável: %s\n",
                    picosKb[executavel] / 1024.0, TRIVO_COM_QT ? "sim" : "não");
    }
}

void latencia()
{
    constexpr int cLinhas = 200;  // one every 50 ms for 10 s
    std::printf("Latência: uma linha a cada 50 ms por 10 s, do commit à recepção no coletor\n");
    TBancoBench banco("bench_latencia");
    std::mutex trava;
    std::map<std::string, relogio::time_point> recebidoEm;
    TColetorBench coletor([&](const TDocumentoRecebido& documento) {
        pugi::xml_document xml;
        xml.load_buffer(documento.conteudo.data(), documento.conteudo.size());
        std::lock_guard guarda(trava);
        for (auto no : xml.select_nodes("/trivoLogError/logErrors/logError/errorCode"))
            recebidoEm[no.node().text().get()] = documento.recebidoEm;
    });
    TInstalacaoServico servico(diretorioBench("latencia"), TRIVO_EXECUTAVEL);
    servico.gravarConf(coletor.url(), senhaSysdba());
    servico.gravarConfiguracao({{"bench", "127.0.0.1", 3050, banco.getCaminho()}}, "12345678000199");
    servico.iniciar();
    if (!servico.aguardarNoLog("Processado com sucesso")) throw std::runtime_error("o serviço não ficou pronto");
    std::this_thread::sleep_for(500ms);  // the event registration follows the first batch

    const auto conexao = banco.conectar();
    TTrivoTransaction& transacao = conexao->criarComponente<TTrivoTransaction>();
    transacao.setDefaultDatabase(conexao.get());
    std::vector<relogio::time_point> commitEm(cLinhas);
    auto proxima = relogio::now();
    for (int i = 0; i < cLinhas; ++i) {
        std::this_thread::sleep_until(proxima);
        proxima += 50ms;
        transacao.StartTransaction();
        TDatasetUtil::executeSQL(transacao,
                                 "INSERT INTO LOGERROR (DATAHORA, ERROR_CODE, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, :C, 'latência')",
                                 TParametro::Create("C", TVariant("lat-" + std::to_string(i))));
        transacao.Commit();
        commitEm[i] = relogio::now();
    }
    esperar([&] { std::lock_guard guarda(trava); return recebidoEm.size() >= cLinhas; }, 60s);
    servico.parar();
    std::vector<double> ms;
    {
        std::lock_guard guarda(trava);
        for (int i = 0; i < cLinhas; ++i)
            if (auto r = recebidoEm.find("lat-" + std::to_string(i)); r != recebidoEm.end())
                ms.push_back(std::chrono::duration<double, std::milli>(r->second - commitEm[i]).count());
    }
    if (ms.empty()) throw std::runtime_error("nenhuma linha chegou ao coletor");
    std::sort(ms.begin(), ms.end());
    const auto percentil = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
    std::printf("  %zu de %d linhas recebidas; p50 %.2f ms (meta <= 5), p99 %.2f ms (meta <= 50), máx %.2f ms\n",
                ms.size(), cLinhas, percentil(0.50), percentil(0.99), ms.back());
}

// n databases, one entry each: entries that name one database share its worker.
std::vector<std::unique_ptr<TBancoBench>> criarBancos(const std::string& nome, int quantidade)
{
    std::vector<std::unique_ptr<TBancoBench>> bancos;
    for (int i = 0; i < quantidade; ++i) bancos.push_back(std::make_unique<TBancoBench>(nome + std::to_string(i)));
    return bancos;
}

std::vector<TEntradaServico> entradasDe(const std::vector<std::unique_ptr<TBancoBench>>& bancos, int quantidade)
{
    std::vector<TEntradaServico> lista;
    for (int i = 0; i < quantidade; ++i)
        lista.push_back({"bench" + std::to_string(i), "127.0.0.1", 3050, bancos[static_cast<std::size_t>(i)]->getCaminho()});
    return lista;
}

// An idle service with n entries, each on a database of its own.
long memoriaOciosa(const std::vector<std::unique_ptr<TBancoBench>>& bancos, const std::string& url, int entradas)
{
    TInstalacaoServico servico(diretorioBench("memoria_" + std::to_string(entradas)), TRIVO_EXECUTAVEL);
    servico.gravarConf(url, senhaSysdba());
    servico.gravarConfiguracao(entradasDe(bancos, entradas), "12345678000199");
    servico.iniciar();
    if (!servico.aguardarNoLog("Processado com sucesso", entradas, 120s)) throw std::runtime_error("workers não ficaram prontos");
    std::this_thread::sleep_for(1s);
    const long kb = servico.memoriaKb("VmRSS");
    servico.parar();
    return kb;
}

void memoria()
{
    std::printf("Memória do serviço ocioso (VmRSS); Qt no executável: %s\n", TRIVO_COM_QT ? "sim" : "não");
    const auto bancos = criarBancos("bench_memoria", 50);
    TColetorBench coletor(nullptr);
    for (int entradas : {1, 50})
        std::printf("  %2d banco(s): %.1f MB\n", entradas, memoriaOciosa(bancos, coletor.url(), entradas) / 1024.0);
}

void parada()
{
    std::printf("Parada: do SIGTERM ao fim do processo, 10 workers ociosos (meta <= 300 ms)\n");
    const auto bancos = criarBancos("bench_parada", 10);
    TColetorBench coletor(nullptr);
    std::vector<double> tempos;
    for (int rodada = 0; rodada < 5; ++rodada) {
        TInstalacaoServico servico(diretorioBench("parada"), TRIVO_EXECUTAVEL);
        servico.gravarConf(coletor.url(), senhaSysdba());
        servico.gravarConfiguracao(entradasDe(bancos, 10), "12345678000199");
        servico.iniciar();
        if (!servico.aguardarNoLog("Processado com sucesso", 10, 60s)) throw std::runtime_error("workers não ficaram prontos");
        std::this_thread::sleep_for(500ms);
        const auto inicio = relogio::now();
        servico.parar();
        tempos.push_back(std::chrono::duration<double, std::milli>(relogio::now() - inicio).count());
    }
    std::sort(tempos.begin(), tempos.end());
    std::printf("  5 rodadas: mediana %.1f ms, máx %.1f ms\n", tempos[tempos.size() / 2], tempos.back());
}

// Recovery: from the end of a fault to the last pending row marked, with the default
// settings (intervaloNovaTentativa 5 s). The database is reached through a relay that the
// benchmark cuts and brings back; the endpoint answers 503 during its outage.
enum class TFalha { bancoForaNoInicio, enlaceCortado, endpointFora };

double recuperarUmaVez(TFalha falha)
{
    TBancoBench banco("bench_recuperacao");
    TEndpointTeste endpoint;
    TReleTcp rele;
    TInstalacaoServico servico(diretorioBench("recuperacao"), TRIVO_EXECUTAVEL);
    servico.gravarConf(endpoint.url(), senhaSysdba(), 300, "");
    servico.gravarConfiguracao({{"bench", "127.0.0.1", rele.getPorta(), banco.getCaminho()}}, "12345678000199");
    const auto conexao = banco.conectar();
    const auto entregue = [&] { return banco.contarPendentes(*conexao) == 0; };
    const auto aguardarLog = [&](const std::string& trecho) {
        if (!servico.aguardarNoLog(trecho, 1, 120s)) throw std::runtime_error("sem \"" + trecho + "\" no log");
    };
    if (falha == TFalha::bancoForaNoInicio) {
        rele.cortar();
        banco.inserirPendentes(100);
        servico.iniciar();
        aguardarLog("Falha ao ativar processo no banco bench");
        rele.ligar();
    } else if (falha == TFalha::enlaceCortado) {
        servico.iniciar();
        aguardarLog("[bench] Processado com sucesso");
        std::this_thread::sleep_for(500ms);  // the event registration follows the first batch
        rele.cortar();
        aguardarLog("Conexão com o banco bench perdida");
        banco.inserirPendentes(100);
        rele.ligar();
    } else {
        endpoint.setStatus(503);
        banco.inserirPendentes(100);
        servico.iniciar();
        aguardarLog("[bench] Nova tentativa de exportação às");
        endpoint.setStatus(200);
    }
    const auto fimDaFalha = relogio::now();
    if (!esperar(entregue, 120s)) throw std::runtime_error("as linhas pendentes não foram entregues");
    const double segundos = std::chrono::duration<double>(relogio::now() - fimDaFalha).count();
    servico.parar();
    return segundos;
}

void recuperacao(int rodadas)
{
    std::printf("Recuperação: do fim da falha à última linha pendente marcada, configuração padrão "
                "(intervaloNovaTentativa 5 s; meta <= passo em vigor + 1 s = 6 s), %d rodadas alternadas\n", rodadas);
    const std::pair<TFalha, const char*> falhas[] = {{TFalha::bancoForaNoInicio, "banco fora do ar no início"},
                                                     {TFalha::enlaceCortado, "enlace cortado com o serviço ocioso"},
                                                     {TFalha::endpointFora, "endpoint respondendo 503"}};
    std::map<TFalha, std::vector<double>> tempos;
    for (int i = 0; i < rodadas; ++i)
        for (const auto& [falha, nome] : falhas) tempos[falha].push_back(recuperarUmaVez(falha));
    for (const auto& [falha, nome] : falhas) {
        const auto& valores = tempos[falha];
        std::printf("  %-38s mediana %.2f s, mín %.2f s, máx %.2f s\n", nome, mediana(valores),
                    *std::min_element(valores.begin(), valores.end()), *std::max_element(valores.begin(), valores.end()));
    }
}

struct TArmazenados {
    std::size_t documentos = 0;
    std::size_t linhas = 0;
    std::size_t repetidas = 0;  // rows stored more than once, counted once per extra copy
};

// The rows of every document the collector stored, told apart by their ERROR_CODE.
TArmazenados contarArmazenados(const std::filesystem::path& diretorio)
{
    TArmazenados armazenados;
    std::set<std::string> codigos;
    for (const auto& item : std::filesystem::directory_iterator(diretorio)) {
        if (item.path().extension() != ".xml") continue;
        ++armazenados.documentos;
        pugi::xml_document xml;
        if (!xml.load_file(item.path().c_str())) throw std::runtime_error("documento ilegível: " + item.path().string());
        for (auto no : xml.select_nodes("/trivoLogError/logErrors/logError/errorCode")) {
            ++armazenados.linhas;
            if (!codigos.insert(no.node().text().get()).second) ++armazenados.repetidas;
        }
    }
    return armazenados;
}

std::size_t contarDocumentos(const std::filesystem::path& diretorio)
{
    std::size_t n = 0;
    for (const auto& item : std::filesystem::directory_iterator(diretorio)) n += item.path().extension() == ".xml";
    return n;
}

std::size_t contarOcorrencias(const std::string& texto, const std::string& trecho)
{
    std::size_t n = 0;
    for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
    return n;
}

// One drain of the real program pair: the collector program storing in a directory and
// answering each document after a short delay, the service killed (SIGKILL) just after the
// collector has stored a document, which is then a block whose 200 the service never saw, and
// started again, three times; then it runs to the end.
void reenvioUmaVez(int linhas, int rodada)
{
    constexpr int cMortes = 3;
    TBancoBench banco("bench_reenvio");
    banco.inserirPendentes(linhas);
    const std::filesystem::path recebidos = diretorioBench("reenvio_recebidos");
    std::filesystem::remove_all(recebidos);
    TProcessoColetor coletor(TRIVO_COLETOR, cToken, {"--dir", recebidos.string(), "--atraso-ms", "100"});
    if (coletor.getPorta() == 0) throw std::runtime_error("o coletor não iniciou: " + coletor.saida());
    TInstalacaoServico servico(diretorioBench("reenvio"), TRIVO_EXECUTAVEL);
    servico.gravarConf("http://127.0.0.1:" + std::to_string(coletor.getPorta()) + "/" + cToken + "/gravarLogError.php",
                       senhaSysdba());
    servico.gravarConfiguracao({{"bench", "127.0.0.1", 3050, banco.getCaminho()}}, "12345678000199");

    const std::size_t blocos = (static_cast<std::size_t>(linhas) + 499) / 500;
    for (int morte = 1; morte <= cMortes; ++morte) {
        servico.iniciar();
        const std::size_t alvo = blocos * static_cast<std::size_t>(morte) / (cMortes + 1);
        if (!esperar([&] { return contarDocumentos(recebidos) >= alvo; }, 600s, &servico))
            throw std::runtime_error("o serviço não chegou ao documento " + std::to_string(alvo));
        servico.parar(SIGKILL);
    }
    const auto conexao = banco.conectar();
    servico.iniciar();
    if (!esperar([&] { return banco.contarPendentes(*conexao) == 0; }, 600s, &servico))
        throw std::runtime_error("a drenagem não terminou");
    servico.parar();
    coletor.parar();

    const TArmazenados armazenados = contarArmazenados(recebidos);
    const std::string saida = coletor.saida();
    std::printf("  rodada %d: %d linhas no banco, %d pendentes; %zu documentos e %zu linhas gravados; "
                "%zu blocos reconhecidos como reenvio (%zu linhas não gravadas de novo); linhas duplicadas "
                "gravadas: %zu (meta 0)\n",
                rodada, linhas, banco.contarPendentes(*conexao), armazenados.documentos, armazenados.linhas,
                contarOcorrencias(saida, " 200 já armazenado"), contarOcorrencias(saida, " 200 já armazenado") * 500,
                armazenados.repetidas);
    std::filesystem::remove_all(recebidos);
}

void reenvio(int linhas, int rodadas)
{
    std::printf("Reenvio: %d linhas, serviço morto com SIGKILL %d vezes logo após o coletor gravar um documento "
                "(resposta atrasada 100 ms) e reiniciado; coletor gravando em disco\n", linhas, 3);
    for (int rodada = 1; rodada <= rodadas; ++rodada) reenvioUmaVez(linhas, rodada);
}

// Peak memory of the service while it builds and uploads one block of 500 rows of which one
// holds a 10 MB text: the document must not cost memory beyond the rows themselves.
long picoComTextoGrande(const std::string& executavel, std::size_t megabytes, long& antesKb)
{
    TBancoBench banco("bench_texto");
    {
        const auto conexao = banco.conectar();
        TTrivoTransaction& transacao = conexao->criarComponente<TTrivoTransaction>();
        transacao.setDefaultDatabase(conexao.get());
        for (const char* sql : {"ALTER TABLE LOGERROR DROP ERROR_MESSAGE",
                                "ALTER TABLE LOGERROR ADD ERROR_MESSAGE BLOB SUB_TYPE TEXT"}) {
            transacao.StartTransaction();
            TDatasetUtil::executeSQL(transacao, sql);
            transacao.Commit();
        }
    }
    std::atomic<long> recebidas{0};
    TColetorBench coletor([&](const TDocumentoRecebido& documento) { recebidas += static_cast<long>(documento.linhas); });
    TInstalacaoServico servico(diretorioBench("texto"), executavel);
    servico.gravarConf(coletor.url(), senhaSysdba());
    servico.gravarConfiguracao({{"bench", "127.0.0.1", 3050, banco.getCaminho()}}, "12345678000199");
    servico.iniciar();
    if (!servico.aguardarNoLog("Processado com sucesso")) throw std::runtime_error("o serviço não ficou pronto");
    std::this_thread::sleep_for(500ms);  // the event registration follows the first batch
    antesKb = servico.memoriaKb("VmHWM");

    const auto conexao = banco.conectar();
    TTrivoTransaction& transacao = conexao->criarComponente<TTrivoTransaction>();
    transacao.setDefaultDatabase(conexao.get());
    transacao.StartTransaction();
    std::string texto;
    texto.reserve(megabytes << 20);
    while (texto.size() < (megabytes << 20)) texto += "mensagem de erro muito longa; ";
    TDatasetUtil::executeSQL(transacao,
                             "INSERT INTO LOGERROR (DATAHORA, ERROR_CODE, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, "
                             "'grande', :T)",
                             TParametro::Create("T", TVariant(texto)));
    texto = std::string();
    transacao.Commit();
    banco.inserirPendentes(499);
    esperar([&] { return recebidas >= 500; }, 120s, &servico);
    esperar([&] { return banco.contarPendentes(*conexao) == 0; }, 60s, &servico);
    const long picoKb = servico.memoriaKb("VmHWM");
    servico.parar();
    return picoKb;
}

// --comparar PATH runs another build of the executable in turns with this one.
void textoGrande(int rodadas, const std::string& comparar)
{
    constexpr std::size_t cMegabytes = 10;
    std::printf("Texto grande: pico de memória (VmHWM) com um bloco de 500 linhas, uma com %zu MB; %d rodadas\n",
                cMegabytes, rodadas);
    std::vector<std::pair<std::string, std::string>> programas{{"este", TRIVO_EXECUTAVEL}};
    if (!comparar.empty()) programas.emplace_back("comparado", comparar);
    std::map<std::string, std::vector<double>> picos, acrescimos;
    for (int i = 0; i < rodadas; ++i) {
        for (const auto& [nome, executavel] : programas) {
            long antesKb = 0;
            const long picoKb = picoComTextoGrande(executavel, cMegabytes, antesKb);
            picos[nome].push_back(picoKb / 1024.0);
            acrescimos[nome].push_back((picoKb - antesKb) / 1024.0);
        }
    }
    for (const auto& [nome, executavel] : programas) {
        auto& p = picos[nome];
        auto& a = acrescimos[nome];
        std::printf("  %s (%s): pico mediana %.1f MB (mín %.1f, máx %.1f); acréscimo sobre o ocioso mediana %.1f MB "
                    "(mín %.1f, máx %.1f)\n",
                    nome.c_str(), executavel.c_str(), mediana(p), *std::min_element(p.begin(), p.end()),
                    *std::max_element(p.begin(), p.end()), mediana(a), *std::min_element(a.begin(), a.end()),
                    *std::max_element(a.begin(), a.end()));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ajustarMemoriaParaDocumentosGrandes();  // as the reference collector does
    std::string qual = "tudo";
    int linhas = 0;  // each benchmark has its own default
    int rodadas = 5;
    std::string comparar;
    for (int i = 1; i < argc; ++i) {
        const std::string argumento = argv[i];
        if (argumento == "--linhas" && i + 1 < argc) linhas = std::atoi(argv[++i]);
        else if (argumento == "--rodadas" && i + 1 < argc) rodadas = std::max(1, std::atoi(argv[++i]));
        else if (argumento == "--comparar" && i + 1 < argc) comparar = argv[++i];
        else qual = argumento;
    }
    try {
        if (qual == "drenagem" || qual == "tudo") drenagem(linhas > 0 ? linhas : 100000, rodadas, comparar);
        if (qual == "latencia" || qual == "tudo") latencia();
        if (qual == "memoria" || qual == "tudo") memoria();
        if (qual == "parada" || qual == "tudo") parada();
        if (qual == "recuperacao" || qual == "tudo") recuperacao(rodadas);
        if (qual == "reenvio" || qual == "tudo") reenvio(linhas > 0 ? linhas : 20000, rodadas);
        if (qual == "textoGrande" || qual == "tudo") textoGrande(rodadas, comparar);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchTransfer: %s\n", e.what());
        return 1;
    }
}
