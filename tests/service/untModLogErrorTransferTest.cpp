// The service executable as systemd runs it: a child process in a temporary install
// directory, controlled by signals, reporting through a notify socket of the test's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

std::string lerArquivo(const fs::path& arquivo)
{
    std::ifstream entrada(arquivo, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

// A child process with its output in files; killed and reaped if the test leaves early.
class TProcesso {
public:
    TProcesso(const fs::path& executavel, const std::vector<std::string>& argumentos,
              const std::map<std::string, std::string>& ambiente, const fs::path& saidas)
        : FSaida(saidas / "stdout.txt"), FErro(saidas / "stderr.txt")
    {
        std::vector<std::string> textos{executavel.string()};
        textos.insert(textos.end(), argumentos.begin(), argumentos.end());
        std::vector<std::string> variaveis;
        for (char** v = environ; *v != nullptr; ++v) {
            const std::string variavel = *v;
            const std::string nome = variavel.substr(0, variavel.find('='));
            if (nome != "NOTIFY_SOCKET" && nome != "TRIVO_SYSTEMD_UNIT_DIR" && !ambiente.contains(nome))
                variaveis.push_back(variavel);
        }
        for (const auto& [nome, valor] : ambiente) variaveis.push_back(nome + "=" + valor);

        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 1, FSaida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&acoes, 2, FErro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int erro = posix_spawn(&FPid, textos[0].c_str(), &acoes, nullptr, ponteiros(textos).data(),
                                     ponteiros(variaveis).data());
        posix_spawn_file_actions_destroy(&acoes);
        if (erro != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(erro));
    }
    ~TProcesso()
    {
        if (!FCodigo) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    void sinal(int numero) const { ::kill(FPid, numero); }
    pid_t getPid() const { return FPid; }
    // The exit code, or nothing if the process did not end within the give-up limit.
    std::optional<int> aguardar()
    {
        esperarAte([&] {
            int estado = 0;
            if (::waitpid(FPid, &estado, WNOHANG) != FPid) return false;
            FCodigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
            return true;
        });
        return FCodigo;
    }
    std::string saida() const { return lerArquivo(FSaida); }
    std::string erro() const { return lerArquivo(FErro); }

private:
    static std::vector<char*> ponteiros(std::vector<std::string>& textos)
    {
        std::vector<char*> resultado;
        for (auto& texto : textos) resultado.push_back(texto.data());
        resultado.push_back(nullptr);
        return resultado;
    }
    fs::path FSaida, FErro;
    pid_t FPid = 0;
    std::optional<int> FCodigo;
};

// The systemd side of sd_notify: a datagram socket whose messages the test reads.
class TSocketNotificacao {
public:
    explicit TSocketNotificacao(const fs::path& caminho) : FCaminho(caminho)
    {
        FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un endereco{};
        endereco.sun_family = AF_UNIX;
        std::strncpy(endereco.sun_path, caminho.c_str(), sizeof endereco.sun_path - 1);
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0)
            throw std::runtime_error("bind do socket de notificação falhou");
    }
    ~TSocketNotificacao()
    {
        ::close(FSocket);
        fs::remove(FCaminho);
    }
    // Waits until a message equal to texto arrives; the messages before it are consumed.
    bool esperar(const std::string& texto)
    {
        return esperarAte([&] {
            pollfd p{FSocket, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0) {
                char buffer[512];
                const ssize_t lidos = ::recv(FSocket, buffer, sizeof buffer, 0);
                if (lidos > 0 && std::string(buffer, static_cast<std::size_t>(lidos)) == texto) return true;
            }
            return false;
        });
    }

private:
    fs::path FCaminho;
    int FSocket = -1;
};

class TServicoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FBase = fs::temp_directory_path() /
                ("servico_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FBase);
        FInstalacao = FBase / "instalação com espaço%";  // a path systemd must take literally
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

    fs::path FBase, FInstalacao, FExecutavel;
    int FSegundos = 0;
};

// A whole run under a service manager: ready, reloads on every save, pause and continue
// reported while the supervisor goes on, stop while paused, the two lines of the host.
TEST_F(TServicoTest, executaRecarregaPausaEParaPorSinais)
{
    std::ofstream(FInstalacao / "TrivoConfiguracao.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n  <bancos/>\n</configuracao>\n";
    TSocketNotificacao notificacao(FBase / "notify.sock");
    auto servico = executar({}, {{"NOTIFY_SOCKET", (FBase / "notify.sock").string()}});

    ASSERT_TRUE(notificacao.esperar("READY=1"));
    ASSERT_TRUE(esperarAte([&] { return contarNoLog("(Info): Carregando configuração") == 1; }));
    ASSERT_TRUE(salvarAteRecarregar());
    ASSERT_TRUE(salvarAteRecarregar());

    servico->sinal(SIGTSTP);
    ASSERT_TRUE(notificacao.esperar("STATUS=Pausado"));
    ASSERT_TRUE(salvarAteRecarregar()) << "o supervisor deve seguir com o serviço pausado";
    servico->sinal(SIGCONT);
    ASSERT_TRUE(notificacao.esperar("STATUS=Em execução"));
    servico->sinal(SIGTSTP);
    ASSERT_TRUE(notificacao.esperar("STATUS=Pausado"));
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
    ASSERT_GE(mensagens.size(), 5u);
    EXPECT_EQ(mensagens.front(), "(Info): Iniciando serviço");
    EXPECT_EQ(mensagens.back(), "(Info): Serviço finalizado");
    EXPECT_TRUE(std::all_of(mensagens.begin() + 1, mensagens.end() - 1,
                            [](const std::string& m) { return m == "(Info): Carregando configuração"; }));
    EXPECT_EQ(servico->erro(), "");
}

TEST_F(TServicoTest, semArquivoDeConfiguracaoFalhaAntesDeQualquerLog)
{
    auto servico = executar({});
    EXPECT_EQ(servico->aguardar(), 1);
    EXPECT_EQ(servico->erro(),
              "Arquivo de configuração não encontrado: " + (FInstalacao / "TrivoConfiguracao.xml").string() + "\n");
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
    const std::string esperada = "[Unit]\nDescription=Trivo Log Error Transfer\n\n[Service]\nType=notify\n"
                                 "ExecStart=\"" + FBase.string() + "/instalação com espaço%%/TrivoLogErrorTransfer\"\n\n"
                                 "[Install]\nWantedBy=multi-user.target\n";
    for (const auto& instalar : cCasosInstalar)
        for (const auto& desinstalar : cCasosDesinstalar) {
            SCOPED_TRACE(instalar.argumentos.front() + " " + desinstalar.argumentos.back());
            auto processo = executar(instalar.argumentos, ambiente);
            EXPECT_EQ(processo->aguardar(), 0);
            EXPECT_EQ(processo->saida(), instalar.saida);
            EXPECT_EQ(lerArquivo(unidade), esperada);

            processo = executar(desinstalar.argumentos, ambiente);
            EXPECT_EQ(processo->aguardar(), 0);
            EXPECT_EQ(processo->saida(), desinstalar.saida);
            EXPECT_FALSE(fs::exists(unidade));
        }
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

}  // namespace
