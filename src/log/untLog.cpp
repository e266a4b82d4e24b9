#include "untLog.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "untLinha.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t cArquivosMantidos = 5;
constexpr const char* cFimLinha = "\r\n";

std::string minusculas(std::string texto)
{
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return texto;
}

// base + "*" + extensao, case-insensitive; "*" may match nothing.
bool casaPadrao(const std::string& nome, const std::string& base, const std::string& extensao)
{
    const std::string n = minusculas(nome);
    return n.size() >= base.size() + extensao.size() && n.starts_with(minusculas(base)) &&
           n.ends_with(minusculas(extensao));
}

// Calendar day (local time) of the file's last write; the time of day is left out on purpose.
long diaUltimaEscrita(const fs::path& arquivo)
{
    std::error_code erro;
    const auto instante = fs::last_write_time(arquivo, erro);
    if (erro)
        throw std::runtime_error(
            fmt::format("Falha ao ler a data do arquivo de log {}: {}", arquivo.string(), erro.message()));
    return static_cast<long>(std::floor(dataHora::fromFileTime(instante)));
}

std::vector<fs::path> listarLogs(const fs::path& diretorio, const std::string& base, const std::string& extensao)
{
    std::error_code erro;
    fs::directory_iterator it(diretorio, erro);
    if (erro)
        throw std::runtime_error(
            fmt::format("Falha ao listar o diretório de log {}: {}", diretorio.string(), erro.message()));
    std::vector<fs::path> arquivos;
    for (const fs::directory_entry& entrada : it) {
        std::error_code erroTipo;
        if (entrada.is_regular_file(erroTipo) && casaPadrao(entrada.path().filename().string(), base, extensao))
            arquivos.push_back(entrada.path());
    }
    return arquivos;
}

// Never through a link planted at the day's name, and never into a file that is not the
// service's own: either would let another account choose what the service writes over.
// (Opened without blocking: a FIFO at the name must not hold the writer until a reader comes.)
void exigirArquivoProprio(int descritor, const std::string& nomeArquivo)
{
    struct stat estado {};
    if (::fstat(descritor, &estado) != 0)
        throw std::runtime_error(
            fmt::format("Falha ao abrir o arquivo de log {}: {}", nomeArquivo, std::strerror(errno)));
    if (!S_ISREG(estado.st_mode) || estado.st_uid != ::geteuid())
        throw std::runtime_error(fmt::format(
            "Arquivo de log recusado: {} não é um arquivo comum do usuário do serviço", nomeArquivo));
}

void acrescentar(const std::string& nomeArquivo, const std::string& linha)
{
    const int descritor = ::open(nomeArquivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
    if (descritor < 0 && errno == ELOOP)
        throw std::runtime_error(fmt::format("Arquivo de log recusado: {} é um link simbólico", nomeArquivo));
    if (descritor < 0)
        throw std::runtime_error(
            fmt::format("Falha ao abrir o arquivo de log {}: {}", nomeArquivo, std::strerror(errno)));
    int erro = 0;
    try {
        exigirArquivoProprio(descritor, nomeArquivo);
        for (std::size_t feito = 0; feito < linha.size() && erro == 0;) {
            const ssize_t escritos = ::write(descritor, linha.data() + feito, linha.size() - feito);
            if (escritos < 0 && errno != EINTR) erro = errno;
            if (escritos > 0) feito += static_cast<std::size_t>(escritos);
        }
    } catch (...) {
        ::close(descritor);
        throw;
    }
    if (::close(descritor) != 0 && erro == 0) erro = errno;  // the normal way out is checked
    if (erro != 0)
        throw std::runtime_error(
            fmt::format("Falha ao gravar o arquivo de log {}: {}", nomeArquivo, std::strerror(erro)));
}

// Texts from the databases and from peers reach the log: a control character would move the
// cursor or clear the screen of whoever reads it in a terminal. Each one, C0, DEL and the C1
// range as UTF-8 writes it, is shown as \xNN instead; a tab stays.
std::string mostrarControles(const std::string& texto)
{
    std::string resultado;
    resultado.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto byte = static_cast<unsigned char>(texto[i]);
        const bool c1 = byte == 0xC2 && i + 1 < texto.size() && static_cast<unsigned char>(texto[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(texto[i + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            resultado += fmt::format("\\x{:02X}", byte);
        } else if (c1) {
            resultado += fmt::format("\\x{:02X}\\x{:02X}", byte, static_cast<unsigned char>(texto[++i]));
        } else {
            resultado += texto[i];
        }
    }
    return resultado;
}

constexpr const char* cPrioridadeErro = "<3>";
constexpr const char* cPrioridadeAviso = "<5>";  // notice: not an error, worth a look

// Error and recovery lines go to stderr too, where systemd's journal takes them; under the
// journal a "<n>" prefix gives them their priority (journalctl -p err shows the errors).
void escreverErroPadrao(const std::string& texto, const char* prioridade) noexcept
{
    if (std::getenv("JOURNAL_STREAM") == nullptr) prioridade = "";
    std::fprintf(stderr, "%s%s\n", prioridade, texto.c_str());
    std::fflush(stderr);
}

}  // namespace

TLogFile::TLogFile(const std::string& aFileName, std::shared_ptr<ILog> aLog, bool incluirDataHora)
    : FLog(std::move(aLog)), FIncluirDataHora(incluirDataHora), FRelogio(dataHora::agora)
{
    const fs::path caminho(aFileName);
    if (!caminho.has_parent_path())
        throw std::runtime_error(fmt::format("Nome do arquivo de log sem diretório: {}", aFileName));
    FFileName = caminho.stem().string();
    Fextensao = caminho.extension().string();
    FPath = caminho.parent_path().string();
    if (!FPath.ends_with('/')) FPath += '/';
    if (!FLog) FLog = std::make_shared<TLogNull>();
    // A directory that cannot be created is reported by the first write, not here; every
    // write tries again.
    std::error_code ignorado;
    fs::create_directories(FPath, ignorado);
}

TLogFile::TLogFile(const std::string& aFileName, bool incluirDataHora)
    : TLogFile(aFileName, std::make_shared<TLogNull>(), incluirDataHora)
{
}

TLogFile::TLogFile(const std::string& aFileName) : TLogFile(aFileName, std::make_shared<TLogNull>(), true) {}

TLogFile::~TLogFile()
{
    // A write still in progress finishes before the object goes.
    std::lock_guard trava(FCS);
}

void TLogFile::info(const std::string& msg) { escrever("(Info): " + mostrarControles(juntarLinhas(msg))); }

void TLogFile::error(const std::string& msg) { escrever("(Erro): " + mostrarControles(juntarLinhas(msg)), cPrioridadeErro); }

void TLogFile::recuperacao(const std::string& msg)
{
    escrever("(Info): " + mostrarControles(juntarLinhas(msg)), cPrioridadeAviso);
}

void TLogFile::setRelogio(TRelogio aRelogio)
{
    std::lock_guard trava(FCS);
    FRelogio = std::move(aRelogio);
}

std::string TLogFile::nomeArquivo(TDateTime agora) const
{
    const std::string sufixo = FIncluirDataHora ? dataHora::formatarSufixoDia(agora) : std::string();
    return FPath + FFileName + sufixo + Fextensao;
}

void TLogFile::escrever(const std::string& texto, const char* prioridadeJornal)
{
    std::lock_guard trava(FCS);
    if (prioridadeJornal) escreverErroPadrao(texto, prioridadeJornal);  // first: seen even when the file cannot be written
    criarDiretorioAusente();
    apagarLogAntigos();
    // The name is fixed before the line's time is read: a line written across midnight
    // may carry the new day's time in the previous day's file.
    const std::string arquivo = nomeArquivo(FRelogio());
    FLog->info(texto);
    acrescentar(arquivo, dataHora::formatarDataHoraLog(FRelogio()) + " " + texto + cFimLinha);
}

// A directory that could not be created at start (a parent missing or read-only) or that
// was removed later is created again as soon as it can be: the log comes back by itself. A
// failure shows in the listing that follows.
void TLogFile::criarDiretorioAusente() const
{
    std::error_code erro;
    if (fs::is_directory(FPath, erro)) return;
    fs::create_directories(FPath, erro);
}

void TLogFile::apagarLogAntigos() const
{
    std::vector<fs::path> arquivos = listarLogs(FPath, FFileName, Fextensao);
    if (arquivos.size() <= cArquivosMantidos) return;
    std::vector<std::pair<long, fs::path>> porDia;
    porDia.reserve(arquivos.size());
    for (fs::path& arquivo : arquivos) porDia.emplace_back(diaUltimaEscrita(arquivo), std::move(arquivo));
    std::sort(porDia.begin(), porDia.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = cArquivosMantidos; i < porDia.size(); ++i) {
        // No sharing violation exists here; any other failure to delete is ignored.
        std::error_code ignorado;
        fs::remove(porDia[i].second, ignorado);
    }
}
