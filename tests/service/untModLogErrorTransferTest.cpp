// The service executable as systemd runs it: a child process in a temporary install
// directory, controlled by signals, reporting through a notify socket of the test's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "esperar.h"
#include "portaTeste.h"
#include "processoTeste.h"
#include "socketNotificacao.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

std::string lerArquivo(const fs::path& arquivo)
{
    std::ifstream entrada(arquivo, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

// The executable as a child with its output and error in files, without the notify socket and
// the unit directory of the runner; killed and reaped if the test leaves early.
class TProcesso {
public:
    TProcesso(const fs::path& executavel, const std::vector<std::string>& argumentos,
              const std::map<std::string, std::string>& ambiente, const fs::path& saidas)
        : FSaida(saidas / "stdout.txt"), FErro(saidas / "stderr.txt"), FProcesso(opcoes(executavel, argumentos, ambiente))
    {
    }
    void sinal(int numero) const { FProcesso.sinal(numero); }
    pid_t getPid() const { return FProcesso.getPid(); }
    // The exit code, or nothing if the process did not end within the give-up limit.
    std::optional<int> aguardar() { return FProcesso.aguardar(); }
    std::string saida() const { return lerArquivo(FSaida); }
    std::string erro() const { return lerArquivo(FErro); }

private:
    TOpcoesProcesso opcoes(const fs::path& executavel, const std::vector<std::string>& argumentos,
                           const std::map<std::string, std::string>& ambiente) const
    {
        std::vector<std::string> linha{executavel.string()};
        linha.insert(linha.end(), argumentos.begin(), argumentos.end());
        return {.argumentos = std::move(linha),
                .ambiente = ambiente,
                .semAmbiente = {"NOTIFY_SOCKET", "TRIVO_SYSTEMD_UNIT_DIR"},
                .saida = FSaida,
                .erro = FErro};
    }
    fs::path FSaida, FErro;
    TProcessoTeste FProcesso;
};

class TServicoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In the build tree, not under /tmp: a unit whose program lies where its sandbox hides
        // it (/tmp, /home, ...) is refused by -INSTALL.
        FBase = fs::current_path() /
                ("servico_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FBase);
        FInstalacao = FBase / "instalação com espaço%$";  // a path systemd must take literally
        fs::create_directories(FInstalacao);
        FExecutavel = FInstalacao / "TrivoLogErrorTransfer";
        fs::copy_file(TRIVO_EXECUTAVEL, FExecutavel);
    }
    void TearDown() override { fs::remove_all(FBase); }

    std::unique_ptr<TProcesso> executar(const std::vector<std::string>& argumentos,
                                        const std::map<std::string, std::string>& ambiente = {})
    {
        return std::make_unique<TProcesso>(FExecutavel, argumentos, ambiente, FBase);
    }
    // Everything the service logged, over any number of daily files.
    std::string log() const
    {
        std::vector<fs::path> arquivos;
        if (fs::is_directory(FInstalacao / "LOG"))
            for (const auto& entrada : fs::directory_iterator(FInstalacao / "LOG")) arquivos.push_back(entrada.path());
        std::sort(arquivos.begin(), arquivos.end());
        std::string texto;
        for (const auto& arquivo : arquivos) texto += lerArquivo(arquivo);
        return texto;
    }
    std::size_t contarNoLog(const std::string& mensagem) const
    {
        const std::string texto = log();
        std::size_t n = 0;
        for (auto p = texto.find(mensagem); p != std::string::npos; p = texto.find(mensagem, p + 1)) ++n;
        return n;
    }
    // The watcher's first reading is not visible from outside: save again until a reload shows.
    bool salvarAteRecarregar()
    {
        const std::size_t antes = contarNoLog("(Info): Carregando configuração");
        return esperarAte([&] {
            fs::last_write_time(FInstalacao / "TrivoConfiguracao.xml",
                                fs::file_time_type::clock::now() + std::chrono::seconds(++FSegundos));
            return esperarAte([&] { return contarNoLog("(Info): Carregando configuração") > antes; }, 300ms);
        });
    }

    void gravarConfiguracao(const std::string& bancos = "<bancos/>")
    {
        std::ofstream(FInstalacao / "TrivoConfiguracao.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n  " << bancos << "\n</configuracao>\n";
    }
    // A database entry whose server port is closed: its worker fails at once.
    static std::string bancoFechado(const std::string& descricao, int porta)
    {
        return "<bancos><banco><descricao>" + descricao + "</descricao><hostName>127.0.0.1</hostName><port>" +
               std::to_string(porta) + "</port><dataBase>/nao/existe.fdb</dataBase></banco></bancos>";
    }
    std::unique_ptr<TProcesso> executarNotificando(TSocketNotificacao&, const std::vector<std::string>& argumentos = {})
    {
        return executar(argumentos, {{"NOTIFY_SOCKET", (FBase / "notify.sock").string()}});
    }

    fs::path FBase, FInstalacao, FExecutavel;
    int FSegundos = 0;
};

// A whole run under a service manager: ready, reloads on every save, pause and continue
// reported while the supervisor goes on (a reload too), stop while paused, the two lines of
// the host.
TEST_F(TServicoTest, executaRecarregaPausaEParaPorSinais)
{
    std::ofstream(FInstalacao / "TrivoConfiguracao.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n  <bancos/>\n</configuracao>\n";
    TSocketNotificacao notificacao(FBase / "notify.sock");
    auto servico = executar({}, {{"NOTIFY_SOCKET", (FBase / "notify.sock").string()}});

    ASSERT_TRUE(notificacao.esperar("READY=1"));
    ASSERT_TRUE(notificacao.esperar("STATUS=Nenhum banco configurado"));
    ASSERT_TRUE(esperarAte([&] { return contarNoLog("(Info): Carregando configuração") == 1; }));
    ASSERT_TRUE(salvarAteRecarregar());
    ASSERT_TRUE(salvarAteRecarregar());

    servico->sinal(SIGTSTP);
    ASSERT_TRUE(notificacao.esperar("STATUS=Pausado - Nenhum banco configurado"));
    ASSERT_TRUE(salvarAteRecarregar()) << "o supervisor deve seguir com o serviço pausado";
    servico->sinal(SIGCONT);
    ASSERT_TRUE(notificacao.esperar("STATUS=Nenhum banco configurado"));
    servico->sinal(SIGTSTP);
    ASSERT_TRUE(notificacao.esperar("STATUS=Pausado - Nenhum banco configurado"));
    servico->sinal(SIGTERM);
    ASSERT_TRUE(notificacao.esperar("STOPPING=1"));
    EXPECT_EQ(servico->aguardar(), 0);

    std::istringstream linhas(log());
    std::vector<std::string> mensagens;
    const std::regex formato(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d (\(Info\): .*)\r)");
    for (std::string linha; std::getline(linhas, linha);) {
        std::smatch partes;
        ASSERT_TRUE(std::regex_match(linha, partes, formato)) << linha;
        mensagens.push_back(partes[1]);
    }
    // Run as root, the service says so once, after its first line.
    if (::geteuid() == 0) {
        ASSERT_GE(mensagens.size(), 2u);
        EXPECT_THAT(mensagens[1], ::testing::StartsWith("(Info): Aviso: o serviço está sendo executado como root"));
        mensagens.erase(mensagens.begin() + 1);
    }
    ASSERT_GE(mensagens.size(), 5u);
    EXPECT_EQ(mensagens.front(), "(Info): Iniciando serviço");
    EXPECT_EQ(mensagens.back(), "(Info): Serviço finalizado");
    EXPECT_TRUE(std::all_of(mensagens.begin() + 1, mensagens.end() - 1,
                            [](const std::string& m) { return m == "(Info): Carregando configuração"; }));
    EXPECT_EQ(servico->erro(), "");
}

// 78 (EX_CONFIG) is the status the unit lists in RestartPreventExitStatus=: systemd does not
// restart a start that its configuration refuses. A malformed settings file is the same.
TEST_F(TServicoTest, semArquivoDeConfiguracaoFalhaAntesDeQualquerLog)
{
    auto servico = executar({});
    EXPECT_EQ(servico->aguardar(), 78);
    EXPECT_EQ(servico->erro(),
              "Arquivo de configuração não encontrado: " + (FInstalacao / "TrivoConfiguracao.xml").string() + "\n");
    EXPECT_FALSE(fs::exists(FInstalacao / "LOG"));

    const fs::path conf = FInstalacao / "TrivoLogErrorTransfer.conf";
    std::ofstream(conf) << "timeoutEnvio=60\nlinha sem igual\n";
    gravarConfiguracao();
    servico = executar({});
    EXPECT_EQ(servico->aguardar(), 78);
    EXPECT_THAT(servico->erro(), ::testing::HasSubstr(conf.string()));

    fs::remove(conf);
    std::ofstream(FInstalacao / "TrivoConfiguracao.xml") << "<configuracao><bancos>";
    servico = executar({});
    EXPECT_EQ(servico->aguardar(), 78);
    EXPECT_THAT(servico->erro(), ::testing::StartsWith("Erro ao ler o arquivo de configuração"));
    EXPECT_FALSE(fs::exists(FInstalacao / "LOG"));
}

#ifdef TRIVO_MODULO_DIALOGOS
// Which libraries the running process has mapped.
std::string mapas(pid_t pid) { return lerArquivo("/proc/" + std::to_string(pid) + "/maps"); }

struct TCasoDialogos {
    const char* nome;
    const char* plataforma;  // QT_QPA_PLATFORM; "" = none, and no display named either
    bool moduloAoLado;
    bool qtCarregado;
    const char* erro;  // standard error; "%s" stands for the module's path
};
const TCasoDialogos cCasosDialogos[] = {
    {"servidorSemDisplay", "", true, false, ""},
    {"comPlataformaEscolhida", "offscreen", true, true, ""},
    {"moduloAusente", "offscreen", false, false,
     "Diálogos indisponíveis: %s: cannot open shared object file: No such file or directory\n"},
};

// A server has no display: Qt's libraries must stay out of the service's memory. Where one is
// named the dialogs come up as before, and a missing module costs the dialogs, not the service.
TEST_F(TServicoTest, dialogosSoComDisplay)
{
    std::ofstream(FInstalacao / "TrivoConfiguracao.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n  <bancos/>\n</configuracao>\n";
    const fs::path modulo = FInstalacao / fs::path(TRIVO_MODULO_DIALOGOS).filename();
    for (const TCasoDialogos& caso : cCasosDialogos) {
        SCOPED_TRACE(caso.nome);
        fs::remove(modulo);
        if (caso.moduloAoLado) fs::copy_file(TRIVO_MODULO_DIALOGOS, modulo);
        TSocketNotificacao notificacao(FBase / "notify.sock");
        auto servico = executar({}, {{"NOTIFY_SOCKET", (FBase / "notify.sock").string()},
                                     {"DISPLAY", ""},
                                     {"WAYLAND_DISPLAY", ""},
                                     {"QT_QPA_PLATFORM", caso.plataforma}});
        ASSERT_TRUE(notificacao.esperar("READY=1"));
        EXPECT_EQ(mapas(servico->getPid()).find("libQt6Widgets") != std::string::npos, caso.qtCarregado);
        servico->sinal(SIGTERM);
        EXPECT_EQ(servico->aguardar(), 0);
        std::string erro = caso.erro;
        if (const auto marca = erro.find("%s"); marca != std::string::npos) erro.replace(marca, 2, modulo.string());
        EXPECT_EQ(servico->erro(), erro);
    }
}
#endif

struct TCasoRegistro {
    std::vector<std::string> argumentos;
    const char* saida;  // stdout expected; "" when SILENT
};
const TCasoRegistro cCasosInstalar[] = {
    {{"/INSTALL"}, "Serviço instalado com sucesso\n"},
    {{"-install", "-Silent"}, ""},
    {{"/SILENT", "-Install"}, ""},
};
const TCasoRegistro cCasosDesinstalar[] = {
    {{"-UNINSTALL"}, "Serviço desinstalado com sucesso\n"},
    {{"/uninstall", "/silent"}, ""},
};

TEST_F(TServicoTest, instalaEDesinstalaAUnidadeSystemd)
{
    const fs::path unidades = FBase / "unidades";
    fs::create_directories(unidades);
    const fs::path unidade = unidades / "TrivoLogErrorTransferService.service";
    const std::map<std::string, std::string> ambiente{{"TRIVO_SYSTEMD_UNIT_DIR", unidades.string()}};
    for (const auto& instalar : cCasosInstalar)
        for (const auto& desinstalar : cCasosDesinstalar) {
            SCOPED_TRACE(instalar.argumentos.front() + " " + desinstalar.argumentos.back());
            auto processo = executar(instalar.argumentos, ambiente);
            EXPECT_EQ(processo->aguardar(), 0);
            EXPECT_EQ(processo->saida(), instalar.saida);
            EXPECT_TRUE(fs::is_regular_file(unidade));

            processo = executar(desinstalar.argumentos, ambiente);
            EXPECT_EQ(processo->aguardar(), 0);
            EXPECT_EQ(processo->saida(), desinstalar.saida);
            EXPECT_FALSE(fs::exists(unidade));
        }
}

std::vector<std::string> linhas(const std::string& texto)
{
    std::istringstream entrada(texto);
    std::vector<std::string> resultado;
    for (std::string linha; std::getline(entrada, linha);) resultado.push_back(linha);
    return resultado;
}

// The unit as production needs it: the path taken literally ('%' doubled, '$' as it is),
// restarts except after a configuration error (78), ordering after the network, a reload by
// SIGHUP, no core dumps, the privileged step that makes the log directory before each start,
// a stop limit above the upload and connect limits (300 + 30 by default) and the sandbox.
// The file is 0644 whatever the umask, and replaces a symbolic link instead of writing
// through it.
TEST_F(TServicoTest, unidadeDeProducao)
{
    const fs::path unidades = FBase / "unidades";
    fs::create_directories(unidades);
    const fs::path unidade = unidades / "TrivoLogErrorTransferService.service";
    const fs::path vitima = FBase / "vitima.txt";
    std::ofstream(vitima) << "intacto";
    fs::create_symlink(vitima, unidade);
    fs::create_symlink(vitima, fs::path(unidade).concat(".tmp"));
    gravarConfiguracao();
    const mode_t mascara = ::umask(077);
    auto processo = executar({"-INSTALL", "-SILENT"}, {{"TRIVO_SYSTEMD_UNIT_DIR", unidades.string()}});
    ::umask(mascara);
    ASSERT_EQ(processo->aguardar(), 0) << processo->erro();

    EXPECT_EQ(lerArquivo(vitima), "intacto");
    ASSERT_FALSE(fs::is_symlink(unidade));
    EXPECT_EQ(fs::status(unidade).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const std::string executavel = "\"" + FBase.string() + "/instalação com espaço%%$/TrivoLogErrorTransfer\"";
    EXPECT_THAT(linhas(lerArquivo(unidade)),
                ::testing::IsSupersetOf(std::vector<std::string>{"Type=notify", "ExecStart=" + executavel,
                                         "ExecStartPre=-+" + executavel + " -PREPARAR",
                                         "ExecReload=/bin/kill -HUP $MAINPID", "Restart=on-failure",
                                         "RestartPreventExitStatus=78", "LimitCORE=0",
                                         "RuntimeDirectory=TrivoLogErrorTransfer", "Wants=network-online.target",
                                         "After=network-online.target", "TimeoutStopSec=360", "UMask=0077",
                                         "Environment=\"GLIBC_TUNABLES=glibc.malloc.tcache_count=0\"",
                                         "ProtectSystem=full", "ProtectHome=yes", "PrivateTmp=yes",
                                         "NoNewPrivileges=yes", "ProtectKernelTunables=yes",
                                         "ProtectControlGroups=yes", "CapabilityBoundingSet=",
                                         "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
                                         "WantedBy=multi-user.target"}));
    // Installed by hand, the service runs as root (and says so in its log).
    EXPECT_THAT(lerArquivo(unidade), ::testing::Not(::testing::HasSubstr("User=")));
}

// TimeoutStopSec follows the settings up to a bound: two huge limits neither wrap round nor
// hold a shutdown for hours.
TEST_F(TServicoTest, tempoDeParadaDaUnidadeTemLimite)
{
    const fs::path unidades = FBase / "unidades";
    fs::create_directories(unidades);
    gravarConfiguracao();
    const struct {
        const char* conf;
        const char* linha;
    } casos[] = {
        {"timeoutEnvio=60\ntimeoutConexao=10\n", "TimeoutStopSec=100"},
        {"timeoutEnvio=2147483647\ntimeoutConexao=2147483647\n", "TimeoutStopSec=600"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.conf);
        std::ofstream(FInstalacao / "TrivoLogErrorTransfer.conf") << caso.conf;
        auto processo = executar({"-INSTALL", "-SILENT"}, {{"TRIVO_SYSTEMD_UNIT_DIR", unidades.string()}});
        ASSERT_EQ(processo->aguardar(), 0) << processo->erro();
        EXPECT_THAT(linhas(lerArquivo(unidades / "TrivoLogErrorTransferService.service")),
                    ::testing::Contains(caso.linha));
    }
}

// A program where the sandbox hides it would be written and enabled and then never start
// (203/EXEC): -INSTALL refuses it with one line naming the reason, and writes nothing.
TEST_F(TServicoTest, programaQueASandboxEscondeERecusado)
{
    const fs::path unidades = FBase / "unidades";
    fs::create_directories(unidades);
    for (const char* raiz : {"/tmp", "/var/tmp"}) {
        SCOPED_TRACE(raiz);
        const fs::path diretorio = fs::path(raiz) / ("trivo_instalar_" + std::to_string(::getpid()));
        fs::create_directories(diretorio);
        fs::copy_file(FExecutavel, diretorio / "TrivoLogErrorTransfer", fs::copy_options::overwrite_existing);
        TProcesso processo(diretorio / "TrivoLogErrorTransfer", {"-INSTALL"},
                           {{"TRIVO_SYSTEMD_UNIT_DIR", unidades.string()}}, FBase);
        EXPECT_EQ(processo.aguardar(), 1);
        EXPECT_EQ(processo.erro(), (diretorio / "TrivoLogErrorTransfer").string() + " está em " + raiz +
                                       ", que a unidade systemd esconde do serviço: instale o programa em outro "
                                       "diretório (por exemplo /opt)\n");
        EXPECT_TRUE(fs::is_empty(unidades));
        fs::remove_all(diretorio);
    }
}

// The unit's privileged step before each start makes the log directory that the
// configuration names, with its missing parents, for the unit's user; what exists stays as
// it is.
TEST_F(TServicoTest, prepararCriaODiretorioDeLogParaOUsuarioDoServico)
{
    if (::geteuid() != 0) GTEST_SKIP() << "entregar um diretório a outro usuário pede root";
    const fs::path existente = FBase / "existente";
    fs::create_directories(existente);
    const fs::path log = existente / "novo" / "log";
    std::ofstream(FInstalacao / "TrivoConfiguracao.xml")
        << "<?xml version=\"1.0\"?>\n<configuracao><caminhoLog>" << log.string() << "</caminhoLog><bancos/></configuracao>\n";
    auto processo = executar({"-PREPARAR"}, {{"USER", "nobody"}});
    ASSERT_EQ(processo->aguardar(), 0) << processo->erro();
    struct stat estado {};
    for (const fs::path& criado : {existente / "novo", log}) {
        ASSERT_EQ(::stat(criado.c_str(), &estado), 0) << criado;
        EXPECT_EQ(estado.st_uid, 65534u) << criado;
        EXPECT_EQ(estado.st_mode & 0777, 0750u) << criado;
    }
    ASSERT_EQ(::stat(existente.c_str(), &estado), 0);
    EXPECT_EQ(estado.st_uid, 0u);

    processo = executar({"-PREPARAR"}, {{"USER", "usuario-que-nao-existe"}});
    EXPECT_EQ(processo->aguardar(), 1);
    EXPECT_EQ(processo->erro(), "Usuário do serviço não encontrado: usuario-que-nao-existe\n");
}

// A path with a quote, a backslash or a control character cannot be written into the unit
// literally: it is refused and nothing is written.
TEST_F(TServicoTest, caminhoQueAUnidadeNaoCarregaERecusado)
{
    const fs::path unidades = FBase / "unidades";
    fs::create_directories(unidades);
    for (const std::string nome : {"aspas\"duplas", "barra\\invertida", "aspas'simples", "linha\nnova"}) {
        SCOPED_TRACE(nome);
        const fs::path diretorio = FBase / nome;
        fs::create_directories(diretorio);
        fs::copy_file(FExecutavel, diretorio / "TrivoLogErrorTransfer");
        TProcesso processo(diretorio / "TrivoLogErrorTransfer", {"-INSTALL"},
                           {{"TRIVO_SYSTEMD_UNIT_DIR", unidades.string()}}, FBase);
        EXPECT_EQ(processo.aguardar(), 1);
        EXPECT_THAT(processo.erro(), ::testing::StartsWith("Caminho inválido para a unidade systemd"));
        EXPECT_TRUE(fs::is_empty(unidades));
    }
}

// systemd's own reading of the written unit: it must load cleanly and its sandbox must rate
// 2.5 or better, also as the root unit of an installation by hand.
TEST_F(TServicoTest, unidadeVerificadaPeloSystemdAnalyze)
{
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze ausente";
    const fs::path unidades = FBase / "unidades";
    fs::create_directories(unidades);
    gravarConfiguracao();
    auto processo = executar({"-INSTALL", "-SILENT"}, {{"TRIVO_SYSTEMD_UNIT_DIR", unidades.string()}});
    ASSERT_EQ(processo->aguardar(), 0) << processo->erro();
    const std::string unidade = (unidades / "TrivoLogErrorTransferService.service").string();

    TProcesso verificar("/usr/bin/systemd-analyze", {"verify", unidade}, {}, FBase);
    EXPECT_EQ(verificar.aguardar(), 0) << verificar.erro();
    EXPECT_EQ(verificar.erro(), "");
    TProcesso seguranca("/usr/bin/systemd-analyze", {"security", "--offline=true", "--no-pager", unidade}, {}, FBase);
    EXPECT_EQ(seguranca.aguardar(), 0) << seguranca.erro();
    std::smatch nota;
    const std::string relatorio = seguranca.saida();
    ASSERT_TRUE(std::regex_search(relatorio, nota, std::regex(R"(Overall exposure level for \S+: (\d+\.\d+))")))
        << relatorio;
    EXPECT_LE(std::stod(nota[1]), 2.5) << relatorio;
}

TEST_F(TServicoTest, falhaDeRegistroVaiParaStderrComCodigoDeErro)
{
    const fs::path unidades = FBase / "unidades";
    fs::create_directories(unidades);
    auto processo = executar({"-uninstall"}, {{"TRIVO_SYSTEMD_UNIT_DIR", unidades.string()}});
    EXPECT_EQ(processo->aguardar(), 1);
    EXPECT_EQ(processo->saida(), "");
    EXPECT_EQ(processo->erro(), "Serviço não instalado: " + (unidades / "TrivoLogErrorTransferService.service").string() + "\n");

    processo = executar({"/install"}, {{"TRIVO_SYSTEMD_UNIT_DIR", (FBase / "nao-existe").string()}});
    EXPECT_EQ(processo->aguardar(), 1);
    EXPECT_EQ(processo->saida(), "");
    EXPECT_THAT(processo->erro(), ::testing::StartsWith("Falha ao gravar " + (FBase / "nao-existe").string()));
}

struct TCasoOpcao {
    std::vector<std::string> argumentos;
    int codigo;
    const char* saida;  // a part of stdout ("" = stdout empty)
    const char* erro;   // all of stderr
};
const TCasoOpcao cCasosOpcao[] = {
    {{"--help"}, 0, "Uso: TrivoLogErrorTransfer [opção]", ""},
    {{"-h"}, 0, "-VERIFICAR", ""},
    {{"/?"}, 0, "TrivoLogErrorTransfer.conf", ""},
    {{"--version"}, 0, "TrivoLogErrorTransfer " TRIVO_VERSAO "\n", ""},
    {{"-INSTAL"}, 2, "", "Opção desconhecida: -INSTAL (use --help para ver as opções)\n"},
    {{"servico"}, 2, "", "Opção desconhecida: servico (use --help para ver as opções)\n"},
    {{"-SILENT", "--Help", "-x"}, 2, "", "Opção desconhecida: -x (use --help para ver as opções)\n"},
    {{"-install", "/UNINSTALL"}, 2, "", "Opção incompatível com as anteriores: /UNINSTALL\n"},
    // Alone, or with anything but an installation, it would start the live service.
    {{"-SILENT"}, 2, "", "A opção -SILENT só vale com -INSTALL ou -UNINSTALL\n"},
    {{"/silent", "-VERIFICAR"}, 2, "", "A opção /silent só vale com -INSTALL ou -UNINSTALL\n"},
};

// None of these starts the service: no log, no word to systemd, no connection to the upload
// URL, whatever the configuration holds.
TEST_F(TServicoTest, opcoesDeAjudaVersaoEDesconhecidasNaoIniciamOServico)
{
    TPortaTeste endpoint;
    std::ofstream(FInstalacao / "TrivoLogErrorTransfer.conf")
        << "urlLogError=http://127.0.0.1:" << endpoint.getPorta() << "/gravarLogError.php\n";
    gravarConfiguracao();
    TSocketNotificacao notificacao(FBase / "notify.sock");
    for (const TCasoOpcao& caso : cCasosOpcao) {
        SCOPED_TRACE(caso.argumentos.front());
        auto processo = executarNotificando(notificacao, caso.argumentos);
        EXPECT_EQ(processo->aguardar(), caso.codigo);
        if (*caso.saida == '\0') EXPECT_EQ(processo->saida(), "");
        else EXPECT_THAT(processo->saida(), ::testing::HasSubstr(caso.saida));
        EXPECT_EQ(processo->erro(), caso.erro);
    }
    EXPECT_FALSE(fs::exists(FInstalacao / "LOG"));
    EXPECT_THAT(notificacao.pendentes(), ::testing::IsEmpty());
    EXPECT_FALSE(endpoint.conectaram());
}

// A second start beside the same executable is refused before its first log line: the
// rows would otherwise be uploaded twice.
TEST_F(TServicoTest, segundaInstanciaSaiComErroSemTocarEmNada)
{
    gravarConfiguracao();
    TSocketNotificacao notificacao(FBase / "notify.sock");
    auto primeira = executarNotificando(notificacao);
    ASSERT_TRUE(notificacao.esperar("READY=1"));

    auto segunda = executar({});
    EXPECT_EQ(segunda->aguardar(), 1);
    EXPECT_EQ(segunda->erro(), "Outra instância do serviço já está em execução em " + FInstalacao.string() +
                                   " (PID " + std::to_string(primeira->getPid()) + ")\n");
    EXPECT_EQ(contarNoLog("Iniciando serviço"), 1u);

    primeira->sinal(SIGTERM);
    EXPECT_EQ(primeira->aguardar(), 0);
    auto depois = executar({});  // the lock went with the process
    ASSERT_TRUE(esperarAte([&] { return contarNoLog("Iniciando serviço") == 2; }));
    depois->sinal(SIGTERM);
    EXPECT_EQ(depois->aguardar(), 0);
}

// Under systemd the lock lies in the unit's runtime directory ($RUNTIME_DIRECTORY), which
// only the service's user and root can write; by hand, in the program directory, which must
// then be closed to other users' writes: a lock that anyone could create or hold first
// would keep the service from starting.
TEST_F(TServicoTest, travaSoOndeApenasOServicoERootCriam)
{
    gravarConfiguracao();
    const fs::path execucao = FBase / "run";
    fs::create_directories(execucao);
    fs::permissions(execucao, fs::perms::owner_all);
    TSocketNotificacao notificacao(FBase / "notify.sock");
    auto primeira = std::make_unique<TProcesso>(FExecutavel, std::vector<std::string>{},
                                                std::map<std::string, std::string>{
                                                    {"NOTIFY_SOCKET", (FBase / "notify.sock").string()},
                                                    {"RUNTIME_DIRECTORY", execucao.string()}},
                                                FBase);
    ASSERT_TRUE(notificacao.esperar("READY=1"));
    struct stat estado {};
    ASSERT_EQ(::stat((execucao / ".TrivoLogErrorTransfer.lock").c_str(), &estado), 0);
    EXPECT_EQ(estado.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(FInstalacao / ".TrivoLogErrorTransfer.lock"));
    auto segunda = executar({}, {{"RUNTIME_DIRECTORY", execucao.string()}});
    EXPECT_EQ(segunda->aguardar(), 1);
    EXPECT_THAT(segunda->erro(), ::testing::StartsWith("Outra instância do serviço já está em execução em "));
    primeira->sinal(SIGTERM);
    EXPECT_EQ(primeira->aguardar(), 0);

    // By hand, in a program directory that others may write: refused before anything runs.
    fs::permissions(FInstalacao, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    auto aberta = executar({});
    EXPECT_EQ(aberta->aguardar(), 1);
    EXPECT_EQ(aberta->erro(), "O diretório " + FInstalacao.string() +
                                  " não serve para a trava de instância única: precisa pertencer a root ou ao "
                                  "usuário do serviço e não ser gravável por outros\n");
    EXPECT_EQ(contarNoLog("Iniciando serviço"), 1u);
}

// What an operator sees of reloads: SIGHUP reloads with the file untouched; a malformed file
// gives one error line (log and stderr) naming the file, and the workers stay; a file
// missing for a moment is reloaded when it is back; STATUS follows every load, and the
// user signals do not end the process.
TEST_F(TServicoTest, recargasFalamComOOperador)
{
    const fs::path arquivo = FInstalacao / "TrivoConfiguracao.xml";
    gravarConfiguracao();
    TSocketNotificacao notificacao(FBase / "notify.sock");
    auto servico = executarNotificando(notificacao);
    ASSERT_TRUE(notificacao.esperar("STATUS=Nenhum banco configurado"));

    // The file was written before the start: only the signal can cause this reload.
    servico->sinal(SIGUSR1);
    servico->sinal(SIGUSR2);
    servico->sinal(SIGPIPE);
    servico->sinal(SIGHUP);
    ASSERT_TRUE(esperarAte([&] { return contarNoLog("(Info): Carregando configuração") == 2; }));

    // The settings file is re-read by a reload: one line names what changed; a file with an
    // error keeps the settings in force and says so.
    const fs::path conf = FInstalacao / "TrivoLogErrorTransfer.conf";
    std::ofstream(conf, std::ios::trunc) << "timeoutEnvio=60\n";
    servico->sinal(SIGHUP);
    ASSERT_TRUE(esperarAte([&] {
        return contarNoLog("(Info): Ajustes da instalação alterados: timeoutEnvio (300 -> 60)") == 1;
    })) << log();
    std::ofstream(conf, std::ios::trunc) << "timeoutEnvio=sessenta\n";
    servico->sinal(SIGHUP);
    const std::string mantidas = "(Erro): Erro no arquivo " + conf.string() +
                                 ", linha 1: timeoutEnvio: valor inteiro esperado, encontrado \"sessenta\"; mantidos os "
                                 "ajustes anteriores";
    ASSERT_TRUE(esperarAte([&] { return contarNoLog(mantidas) == 1; })) << log();
    fs::remove(conf);

    const int portaFechada = [] { TPortaTeste porta; return porta.getPorta(); }();
    gravarConfiguracao(bancoFechado("Loja B", portaFechada));
    const std::string status = notificacao.esperarPrefixo("STATUS=1 banco: 0 ativos, 1 em falha (Loja B: ");
    EXPECT_FALSE(status.empty());
    EXPECT_THAT(status, ::testing::Not(::testing::HasSubstr("\n")));

    std::ofstream(arquivo, std::ios::trunc) << "<configuracao><bancos>";
    const std::string erro = "(Erro): Erro ao ler o arquivo de configuração " + arquivo.string() + ": ";
    ASSERT_TRUE(esperarAte([&] { return contarNoLog(erro) >= 1; })) << log();
    EXPECT_THAT(servico->erro(), ::testing::HasSubstr(erro));

    // A load never runs while the file is missing, so this status comes from the file's return.
    fs::remove(arquivo);
    gravarConfiguracao();
    ASSERT_TRUE(notificacao.esperar("STATUS=Nenhum banco configurado"));

    servico->sinal(SIGTERM);
    EXPECT_EQ(servico->aguardar(), 0);
    std::istringstream linhasLog(log());
    const std::regex formato(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d \((Info|Erro)\): [^\r\n]*\r)");
    for (std::string linha; std::getline(linhasLog, linha);) {
        EXPECT_TRUE(std::regex_match(linha, formato)) << linha;  // one line per entry
        if (linha.find("(Erro): ") != std::string::npos) {
            EXPECT_THAT(linha, ::testing::AnyOf(::testing::HasSubstr(erro), ::testing::HasSubstr(mantidas),
                                                ::testing::HasSubstr("(Erro): Falha ao ativar processo no banco Loja B: ")));
        }
    }
}

// A manager that does not read its socket (its queue full) must not hold the service: the
// status lines that cannot go at once are dropped, and reloads go on.
TEST_F(TServicoTest, statusNaoPrendeOServicoComASocketCheia)
{
    const int portaFechada = [] { TPortaTeste porta; return porta.getPorta(); }();
    std::string bancos;
    for (const char* loja : {"Loja A", "Loja B", "Loja C"}) {
        const std::string entrada = bancoFechado(loja, portaFechada);
        bancos += entrada.substr(8, entrada.size() - 8 - 9);  // without <bancos> and </bancos>
    }
    gravarConfiguracao("<bancos>" + bancos + "</bancos>");
    TSocketNotificacao notificacao(FBase / "notify.sock", 1);
    auto servico = executarNotificando(notificacao);
    const auto falhas = [&] { return contarNoLog("(Erro): Falha ao ativar processo no banco "); };
    ASSERT_TRUE(esperarAte([&] { return falhas() >= 3; }));
    for (std::size_t cargas = 2; cargas <= 6; ++cargas) {
        servico->sinal(SIGHUP);  // every reload reports each database's state again
        ASSERT_TRUE(esperarAte([&] { return contarNoLog("(Info): Carregando configuração") == cargas && falhas() >= 3 * cargas; }))
            << "recarga " << cargas << " não terminou: o serviço ficou preso ao avisar o gerenciador";
    }
    notificacao.pendentes();  // the manager catches up before the stop
    servico->sinal(SIGTERM);
    EXPECT_EQ(servico->aguardar(), 0);
    EXPECT_THAT(log(), ::testing::HasSubstr("(Info): Serviço finalizado"));
}

}  // namespace
