/*
 * Keeps log-error document files in a per-user directory that is checked once, on its open
 * descriptor, and afterwards reached only relative to that descriptor. prepararDiretorioDocumentos
 * creates the directory when missing, opens it without following a link and checks its owner and
 * mode. The first time a process meets it, it takes a lock and removes leftover documents.
 * criarArquivoDocumento draws numbered names until an exclusive create succeeds. Each
 * TArquivoDocumento shares the directory object, so the directory descriptor stays open while any
 * document lives; documents are appended by gravar, read by offset with ler, and closed and
 * unlinked by the destructor.
 */
#include "untArquivoTemporario.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

namespace {

// 100,000 names: a thousand taken names in a row means the directory is full of them.
constexpr int cTentativasDeNome = 1000;
// ehNomeDocumento matches only this prefix and suffix, so the leftover cleanup removes only names
// criarArquivoDocumento can make; the message thrown at the end of criarArquivoDocumento spells
// the pattern out separately.
constexpr const char* cPrefixoDocumento = "logErroTransfer_";
constexpr const char* cSufixoDocumento = ".xml";

std::string erroSistema(int codigo) { return std::strerror(codigo); }

// Closes a descriptor on every way out of the directory checks.
class TDescritor {
public:
    explicit TDescritor(int aDescritor) noexcept : FDescritor(aDescritor) {}
    ~TDescritor()
    {
        if (FDescritor >= 0) ::close(FDescritor);
    }
    TDescritor(TDescritor&& outro) noexcept : FDescritor(outro.soltar()) {}
    TDescritor(const TDescritor&) = delete;
    TDescritor& operator=(const TDescritor&) = delete;
    int get() const noexcept { return FDescritor; }
    int soltar() noexcept { return std::exchange(FDescritor, -1); }

private:
    int FDescritor;
};

[[noreturn]] void recusarDiretorio(const std::filesystem::path& diretorio, const std::string& motivo)
{
    throw std::runtime_error(
        fmt::sprintf("O diretório de documentos %s não pode ser usado: %s", diretorio.string(), motivo));
}

// Opened without following a link, so that what is checked is what is used.
TDescritor abrirDiretorioSeguro(const std::filesystem::path& diretorio)
{
    TDescritor descritor(::open(diretorio.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (descritor.get() < 0) {
        // errno is saved before lstat, which may overwrite it; lstat only tells a link (which
        // O_NOFOLLOW refuses) apart from other failures.
        const int erro = errno;
        struct stat situacao {};
        if (::lstat(diretorio.c_str(), &situacao) == 0 && S_ISLNK(situacao.st_mode))
            recusarDiretorio(diretorio, "é um link simbólico");
        if (erro == ENOTDIR) recusarDiretorio(diretorio, "não é um diretório");
        recusarDiretorio(diretorio, erroSistema(erro));
    }
    struct stat situacao {};
    // Owner and mode are read from the open descriptor, not the path, so they describe the
    // directory actually used.
    if (::fstat(descritor.get(), &situacao) != 0) recusarDiretorio(diretorio, erroSistema(errno));
    if (situacao.st_uid != ::geteuid()) recusarDiretorio(diretorio, "pertence a outro usuário");
    // The 07777 mask includes the setuid, setgid and sticky bits: mode 01700 or 0750 is refused
    // just like 0777.
    if ((situacao.st_mode & 07777) != 0700)
        recusarDiretorio(diretorio, fmt::sprintf("tem permissões %04o em vez de 0700", situacao.st_mode & 07777));
    return descritor;
}

bool ehNomeDocumento(const std::string& nome)
{
    // Prefix (16) plus suffix (4) is 20, so "logErroTransfer_.xml" itself is rejected: at least
    // one character must lie between them. "." and ".." never match.
    return nome.size() > std::strlen(cPrefixoDocumento) + std::strlen(cSufixoDocumento) &&
           nome.starts_with(cPrefixoDocumento) && nome.ends_with(cSufixoDocumento);
}

// What a killed run left: its documents, which no one will upload or remove.
void removerDocumentosAntigos(int diretorio)
{
    const int copia = ::dup(diretorio);  // closedir closes the descriptor it was given
    DIR* listagem = copia >= 0 ? ::fdopendir(copia) : nullptr;
    if (!listagem) {
        if (copia >= 0) ::close(copia);
        return;
    }
    while (const dirent* entrada = ::readdir(listagem)) {
        // A failed unlinkat is ignored; the remaining entries are still tried.
        if (ehNomeDocumento(entrada->d_name)) ::unlinkat(diretorio, entrada->d_name, 0);
    }
    ::closedir(listagem);
}

// Another run of the service under this user keeps its documents in the same directory:
// only the run that holds the directory's lock clears it. The lock is kept (a descriptor of
// its own stays open) until the process ends, when the kernel lets it go, a killed run
// included.
void assumirDiretorio(int descritor)
{
    static std::mutex trava;
    // Keyed by device and inode, so the same directory reached again, under any path, is neither
    // locked nor cleared twice in one process.
    static std::map<std::pair<dev_t, ino_t>, int> assumidos;
    struct stat situacao {};
    if (::fstat(descritor, &situacao) != 0) return;
    std::lock_guard guarda(trava);
    const auto chave = std::make_pair(situacao.st_dev, situacao.st_ino);
    if (assumidos.contains(chave)) return;
    // The duplicate shares the open file description, and an flock lasts until its last descriptor
    // closes: the copy kept in the map holds the lock after TDiretorioDocumentos closes its own
    // descriptor.
    TDescritor travado(::fcntl(descritor, F_DUPFD_CLOEXEC, 0));
    if (travado.get() < 0) return;
    // When another run holds the lock, nothing is removed, yet the directory is still recorded
    // below, so this process does not try again.
    if (::flock(travado.get(), LOCK_EX | LOCK_NB) == 0) removerDocumentosAntigos(descritor);
    assumidos.emplace(chave, travado.soltar());
}

}  // namespace

std::filesystem::path diretorioTemporario()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

TDiretorioDocumentos::TDiretorioDocumentos(std::filesystem::path aCaminho, int aDescritor) noexcept
    : FCaminho(std::move(aCaminho)), FDescritor(aDescritor)
{
}

TDiretorioDocumentos::~TDiretorioDocumentos() { ::close(FDescritor); }

std::shared_ptr<const TDiretorioDocumentos> prepararDiretorioDocumentos()
{
    const std::filesystem::path diretorio =
        diretorioTemporario() / ("TrivoLogErrorTransfer-" + std::to_string(::geteuid()));
    // EEXIST is not an error: an existing directory goes through the same checks as a new one.
    const bool criado = ::mkdir(diretorio.c_str(), 0700) == 0;
    if (!criado && errno != EEXIST)
        throw std::runtime_error(fmt::sprintf("Não foi possível criar o diretório de documentos %s: %s",
                                              diretorio.string(), erroSistema(errno)));
    // The umask may have taken bits away; it never adds any.
    if (criado) ::chmod(diretorio.c_str(), 0700);
    TDescritor descritor = abrirDiretorioSeguro(diretorio);
    assumirDiretorio(descritor.get());
    return std::make_shared<const TDiretorioDocumentos>(diretorio, descritor.soltar());
}

std::shared_ptr<const TDiretorioDocumentos> abrirDiretorioDocumentos(const std::filesystem::path& caminho)
{
    const int descritor = ::open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descritor < 0)
        throw std::runtime_error(
            fmt::sprintf("Não foi possível abrir o diretório %s: %s", caminho.string(), erroSistema(errno)));
    return std::make_shared<const TDiretorioDocumentos>(caminho, descritor);
}

int sortearNumeroDocumento()
{
    static std::mutex trava;
    static std::mt19937 gerador{std::random_device{}()};
    // The mutex serialises the shared generator; the seed is drawn once, at the first call.
    static std::uniform_int_distribution<int> numeros(0, 99999);
    std::lock_guard guarda(trava);
    return numeros(gerador);
}

TArquivoDocumento::TArquivoDocumento(std::shared_ptr<const TDiretorioDocumentos> aDiretorio, std::string aNome,
                                     int aDescritor) noexcept
    : FDiretorio(std::move(aDiretorio)), FNome(std::move(aNome)), FDescritor(aDescritor)
{
}

TArquivoDocumento::~TArquivoDocumento()
{
    ::close(FDescritor);
    ::unlinkat(FDiretorio->getDescritor(), FNome.c_str(), 0);  // a failed removal is not the upload's failure
}

void TArquivoDocumento::gravar(const char* dados, std::size_t tamanho)
{
    while (tamanho > 0) {
        const ssize_t gravados = ::write(FDescritor, dados, tamanho);
        if (gravados < 0 && errno == EINTR) continue;
        if (gravados <= 0) {
            // A write that returns 0 for a nonzero size would loop forever; it is reported as
            // ENOSPC instead.
            const int erro = gravados < 0 ? errno : ENOSPC;
            throw std::runtime_error(
                fmt::sprintf("Não foi possível gravar o arquivo %s: %s", getCaminho().string(), erroSistema(erro)));
        }
        dados += gravados;
        tamanho -= static_cast<std::size_t>(gravados);
        // getTamanho reports this count of bytes written, which is the size the document is read
        // back at.
        FTamanho += static_cast<std::uint64_t>(gravados);
    }
}

std::size_t TArquivoDocumento::ler(std::uint64_t offset, char* destino, std::size_t tamanho) const
{
    std::size_t lidos = 0;
    while (lidos < tamanho) {
        // pread leaves the file offset alone, so reading at any offset does not move the append
        // position gravar writes at.
        const ssize_t n = ::pread(FDescritor, destino + lidos, tamanho - lidos, static_cast<off_t>(offset + lidos));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw std::runtime_error(
                fmt::sprintf("Não foi possível ler o arquivo %s: %s", getCaminho().string(), erroSistema(errno)));
        // End of file: fewer bytes than asked are returned, 0 when offset is at or past the end.
        if (n == 0) break;
        lidos += static_cast<std::size_t>(n);
    }
    return lidos;
}

std::unique_ptr<TArquivoDocumento> criarArquivoDocumento(std::shared_ptr<const TDiretorioDocumentos> diretorio,
                                                         const std::function<int()>& sortear)
{
    for (int tentativa = 0; tentativa < cTentativasDeNome; ++tentativa) {
        const std::string nome = cPrefixoDocumento + std::to_string(sortear()) + cSufixoDocumento;
        // O_EXCL makes the create fail on a taken name, a link included, so an existing file is
        // never opened or truncated.
        const int descritor = ::openat(diretorio->getDescritor(), nome.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The directory pointer moves into the document, which keeps the directory open until the
        // document is destroyed.
        if (descritor >= 0) return std::make_unique<TArquivoDocumento>(std::move(diretorio), nome, descritor);
        // Only a taken name is retried; any other error, such as EACCES, ends the attempt at once.
        if (errno != EEXIST)
            throw std::runtime_error(fmt::sprintf("Não foi possível criar o arquivo %s: %s",
                                                  (diretorio->getCaminho() / nome).string(), erroSistema(errno)));
    }
    throw std::runtime_error(fmt::sprintf("Não foi possível criar um arquivo logErroTransfer_*.xml em %s: "
                                          "todos os nomes sorteados estavam em uso",
                                          diretorio->getCaminho().string()));
}

std::unique_ptr<TArquivoDocumento> criarArquivoDocumento(const std::filesystem::path& caminho,
                                                         const std::function<int()>& sortear)
{
    // This path goes through none of the owner, mode or lock checks of
    // prepararDiretorioDocumentos.
    return criarArquivoDocumento(abrirDiretorioDocumentos(caminho), sortear);
}
