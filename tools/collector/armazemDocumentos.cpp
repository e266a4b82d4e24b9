#include "armazemDocumentos.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

constexpr int cTentativasDeNome = 100;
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

}  // namespace

TArmazemDocumentos::TArmazemDocumentos(std::filesystem::path aDiretorio) : FDiretorio(std::move(aDiretorio))
{
    if (FDiretorio.empty()) return;
    std::error_code erro;
    std::filesystem::create_directories(FDiretorio, erro);
    if (erro) throw std::runtime_error("Falha ao criar " + FDiretorio.string() + ": " + erro.message());
    lerDiretorio();
    lerChaves();
    const std::filesystem::path chaves = FDiretorio / cArquivoChaves;
    FArquivoChaves = ::open(chaves.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (FArquivoChaves < 0 && errno == EEXIST)
        FArquivoChaves = ::open(chaves.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (FArquivoChaves < 0) throw falha("Falha ao abrir", chaves);
    if (FChavesSemFimDeLinha) escreverTudo(FArquivoChaves, "\n", chaves);  // the next line starts clean
}

TArmazemDocumentos::~TArmazemDocumentos()
{
    if (FArquivoChaves >= 0) ::close(FArquivoChaves);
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
// its document was never stored, so the key is not known.
void TArmazemDocumentos::lerChaves()
{
    std::ifstream entrada(FDiretorio / cArquivoChaves, std::ios::binary);
    FChavesSemFimDeLinha = false;
    for (std::string linha; std::getline(entrada, linha);) {
        FChavesSemFimDeLinha = entrada.eof();  // the last line was cut short: it counts for nothing
        const auto espaco = linha.find(' ');
        if (espaco == std::string::npos || FChavesSemFimDeLinha) continue;
        const std::string nome = linha.substr(espaco + 1);
        std::smatch partes;
        if (!std::regex_match(nome, partes, cNomeDocumento) || partes[2].matched) continue;
        FUltimoNumero = std::max<std::size_t>(FUltimoNumero, std::stoull(partes[1].str()));
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(FDiretorio / nome)))
            FChaves.emplace(linha.substr(0, espaco), nome);
    }
}

std::optional<std::string> TArmazemDocumentos::procurar(const std::string& chave) const
{
    if (chave.empty()) return std::nullopt;
    std::lock_guard trava(FTrava);
    if (const auto achada = FChaves.find(chave); achada != FChaves.end()) return achada->second;
    return std::nullopt;
}

TArmazemDocumentos::TArmazenado TArmazemDocumentos::armazenar(const std::string& chave, std::string_view conteudo)
{
    std::lock_guard trava(FTrava);
    if (!chave.empty())
        if (const auto achada = FChaves.find(chave); achada != FChaves.end()) return {achada->second, false};
    const std::string nome = FDiretorio.empty() ? "-" : gravarDocumento(conteudo);
    if (!chave.empty()) registrarChave(chave, nome);
    return {nome, true};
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
        TDescritor arquivo(::open(parcial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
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

void TArmazemDocumentos::registrarChave(const std::string& chave, const std::string& nome)
{
    if (FArquivoChaves >= 0) escreverTudo(FArquivoChaves, chave + " " + nome + "\n", FDiretorio / cArquivoChaves);
    FChaves.emplace(chave, nome);
}
