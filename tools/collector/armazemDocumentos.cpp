#include "armazemDocumentos.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int cTentativasDeNome = 100;
constexpr mode_t cModoArquivo = 0600;
constexpr mode_t cModoDiretorio = 0700;
const std::regex cNomeDocumento(R"(documento_([0-9]{1,18})\.xml(\.parcial)?)");

std::runtime_error falha(const std::string& acao, const std::filesystem::path& caminho)
{
    return std::runtime_error(acao + " " + caminho.string() + ": " + std::strerror(errno));
}

// Closes a descriptor on the way out of an error; the normal path closes it and checks.
class TDescritor {
public:
    explicit TDescritor(int aFd) : FFd(aFd) {}
    ~TDescritor()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TDescritor(const TDescritor&) = delete;
    TDescritor& operator=(const TDescritor&) = delete;
    int get() const noexcept { return FFd; }
    int soltar() noexcept { return std::exchange(FFd, -1); }

private:
    int FFd;
};

void escreverTudo(int fd, std::string_view dados, const std::filesystem::path& caminho)
{
    while (!dados.empty()) {
        const ssize_t escritos = ::write(fd, dados.data(), dados.size());
        if (escritos < 0 && errno == EINTR) continue;
        if (escritos <= 0) throw falha("Falha ao gravar", caminho);
        dados.remove_prefix(static_cast<std::size_t>(escritos));
    }
}

std::string nomeDocumento(std::size_t numero)
{
    char nome[48];
    std::snprintf(nome, sizeof nome, "documento_%08zu.xml", numero);
    return nome;
}

void apagarSemFalhar(const std::filesystem::path& caminho) noexcept
{
    std::error_code ignorado;
    std::filesystem::remove(caminho, ignorado);
}

std::string lerArquivo(const std::filesystem::path& caminho)
{
    TDescritor arquivo(::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (arquivo.get() < 0) throw falha("Falha ao abrir", caminho);
    std::string conteudo;
    char buffer[65536];
    for (ssize_t lidos; (lidos = ::read(arquivo.get(), buffer, sizeof buffer)) != 0;) {
        if (lidos < 0 && errno == EINTR) continue;
        if (lidos < 0) throw falha("Falha ao ler", caminho);
        conteudo.append(buffer, static_cast<std::size_t>(lidos));
    }
    return conteudo;
}

// Each missing directory on the way is made 0700; mkdir never follows a link at the name it
// creates.
void criarDiretorios(const std::filesystem::path& diretorio)
{
    std::filesystem::path caminho;
    for (const auto& parte : diretorio) {
        caminho /= parte;
        if (::mkdir(caminho.c_str(), cModoDiretorio) != 0 && errno != EEXIST) throw falha("Falha ao criar", caminho);
    }
}

}  // namespace

std::string resumoConteudo(std::string_view conteudo)
{
    unsigned char resumo[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    if (EVP_Digest(conteudo.data(), conteudo.size(), resumo, &tamanho, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("falha ao calcular o resumo do documento");
    static constexpr char cHex[] = "0123456789abcdef";
    std::string texto;
    for (unsigned int i = 0; i < tamanho; ++i) {
        texto += cHex[resumo[i] >> 4];
        texto += cHex[resumo[i] & 0xf];
    }
    return texto;
}

namespace {

}  // namespace

TArmazemDocumentos::TArmazemDocumentos(std::filesystem::path aDiretorio) : FDiretorio(std::move(aDiretorio))
{
    if (FDiretorio.empty()) return;
    prepararDiretorio();
    lerDiretorio();
    lerChaves();
    const std::filesystem::path chaves = FDiretorio / cArquivoChaves;
    FArquivoChaves =
        ::open(chaves.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, cModoArquivo);
    if (FArquivoChaves < 0 && errno == EEXIST)
        FArquivoChaves = ::open(chaves.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (FArquivoChaves < 0) throw falha("Falha ao abrir", chaves);
    if (FChavesSemFimDeLinha) escreverTudo(FArquivoChaves, "\n", chaves);  // the next line starts clean
}

TArmazemDocumentos::~TArmazemDocumentos()
{
    if (FArquivoChaves >= 0) ::close(FArquivoChaves);
    if (FDiretorioTravado >= 0) ::close(FDiretorioTravado);
}

// The directory itself is opened without following a link and made private, so documents
// stored by an older collector, made readable by all, are closed off too. It stays locked while
// this store lives: the keys belong to one process, and a second collector on the directory
// would store a block once in each.
void TArmazemDocumentos::prepararDiretorio()
{
    criarDiretorios(FDiretorio);
    TDescritor diretorio(::open(FDiretorio.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (diretorio.get() < 0) throw falha("Falha ao abrir o diretório", FDiretorio);
    if (::flock(diretorio.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) throw falha("Falha ao travar", FDiretorio);
        throw std::runtime_error(FDiretorio.string() +
                                 " já é usado por outro coletor; vários coletores compartilham um banco (--banco)");
    }
    if (::fchmod(diretorio.get(), cModoDiretorio) != 0) throw falha("Falha ao proteger", FDiretorio);
    FDiretorioTravado = diretorio.soltar();
}

// Numbers go on after the highest one seen, half-written files included, so that a key line
// can never come to name a later, different document.
void TArmazemDocumentos::lerDiretorio()
{
    for (const auto& item : std::filesystem::directory_iterator(FDiretorio)) {
        const std::string nome = item.path().filename().string();
        std::smatch partes;
        if (!std::regex_match(nome, partes, cNomeDocumento)) continue;
        FUltimoNumero = std::max<std::size_t>(FUltimoNumero, std::stoull(partes[1].str()));
        if (partes[2].matched) std::filesystem::remove(item.path());  // never answered 200
    }
}

// A key whose document is missing was written by a collector stopped between the two steps:
// its document was never stored, so the key is not known. A line without a digest was written
// before digests were kept: the stored document gives it.
void TArmazemDocumentos::lerChaves()
{
    std::ifstream entrada(FDiretorio / cArquivoChaves, std::ios::binary);
    FChavesSemFimDeLinha = false;
    for (std::string linha; std::getline(entrada, linha);) {
        FChavesSemFimDeLinha = entrada.eof();  // the last line was cut short: it counts for nothing
        std::istringstream campos(linha);
        std::string chave, nome, resumo;
        if (!(campos >> chave >> nome) || FChavesSemFimDeLinha) continue;
        campos >> resumo;
        std::smatch partes;
        if (!std::regex_match(nome, partes, cNomeDocumento) || partes[2].matched) continue;
        FUltimoNumero = std::max<std::size_t>(FUltimoNumero, std::stoull(partes[1].str()));
        const std::filesystem::path documento = FDiretorio / nome;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(documento))) continue;
        if (resumo.empty()) resumo = resumoConteudo(lerArquivo(documento));
        FChaves.insert_or_assign(chave, TChave{nome, resumo});
    }
}

TArmazenado TArmazemDocumentos::armazenar(const std::string& chave, std::string_view conteudo)
{
    const std::string resumo = resumoConteudo(conteudo);
    std::lock_guard trava(FTrava);
    if (!chave.empty())
        if (const auto achada = FChaves.find(chave); achada != FChaves.end()) {
            const bool mesmo = achada->second.resumo == resumo;
            return {mesmo ? TSituacaoArmazenamento::repetido : TSituacaoArmazenamento::conflito, achada->second.nome};
        }
    const std::string nome = FDiretorio.empty() ? "-" : gravarDocumento(conteudo);
    if (!chave.empty()) registrarChave(chave, {nome, resumo});
    return {TSituacaoArmazenamento::novo, nome};
}

// Written under a name of its own, then renamed without replacing anything, so that whoever
// lists the directory sees whole documents only. A name that is taken (by anything, a link
// included) moves on to the next number.
std::string TArmazemDocumentos::gravarDocumento(std::string_view conteudo)
{
    for (int tentativa = 0; tentativa < cTentativasDeNome; ++tentativa) {
        const std::string nome = nomeDocumento(++FUltimoNumero);
        const std::filesystem::path destino = FDiretorio / nome;
        std::filesystem::path parcial = destino;
        parcial += ".parcial";
        TDescritor arquivo(::open(parcial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, cModoArquivo));
        if (arquivo.get() < 0) {
            if (errno == EEXIST) continue;
            throw falha("Falha ao criar", parcial);
        }
        try {
            escreverTudo(arquivo.get(), conteudo, parcial);
            if (::close(arquivo.soltar()) != 0) throw falha("Falha ao gravar", parcial);
            if (::renameat2(AT_FDCWD, parcial.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) return nome;
            if (errno != EEXIST) throw falha("Falha ao renomear", parcial);
        } catch (...) {
            apagarSemFalhar(parcial);
            throw;
        }
        apagarSemFalhar(parcial);
    }
    throw std::runtime_error("Falha ao gravar em " + FDiretorio.string() + ": nenhum nome livre");
}

void TArmazemDocumentos::registrarChave(const std::string& chave, const TChave& registro)
{
    if (FArquivoChaves >= 0)
        escreverTudo(FArquivoChaves, chave + " " + registro.nome + " " + registro.resumo + "\n",
                     FDiretorio / cArquivoChaves);
    FChaves.emplace(chave, registro);
}
