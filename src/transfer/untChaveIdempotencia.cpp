#include "untChaveIdempotencia.h"

#include <array>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "banco.h"

namespace {

// A version tag first: should the derivation ever change, old and new keys never meet.
constexpr const char* cVersaoChave = "trivo-logerror-bloco-1\n";

struct TLiberaMd {
    void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};

// Fetched once for the process and kept: OpenSSL 3 otherwise looks SHA-256 up in its
// providers at every digest, and builds its tables of algorithms at the first one. A fetch
// that fails throws, and the next call tries again.
const EVP_MD* sha256()
{
    static const std::unique_ptr<EVP_MD, TLiberaMd> md = [] {
        std::unique_ptr<EVP_MD, TLiberaMd> buscado(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
        if (!buscado) throw std::runtime_error("Falha ao calcular a chave de idempotência do bloco");
        return buscado;
    }();
    return md.get();
}

void acrescentarTexto(std::string& dados, const std::string& texto)
{
    dados += std::to_string(texto.size());
    dados += ':';
    dados += texto;
    dados += ',';
}

std::string hexadecimal(const unsigned char* bytes, unsigned int tamanho)
{
    constexpr char cDigitos[] = "0123456789abcdef";
    std::string texto;
    texto.reserve(tamanho * 2u);
    for (unsigned int i = 0; i < tamanho; ++i) {
        texto += cDigitos[bytes[i] >> 4];
        texto += cDigitos[bytes[i] & 0x0f];
    }
    return texto;
}

}  // namespace

std::string chaveIdempotencia(const std::string& chaveEmpresa, const IBanco& banco,
                              const std::vector<std::int32_t>& ids)
{
    std::string dados = cVersaoChave;
    acrescentarTexto(dados, chaveEmpresa);
    acrescentarTexto(dados, banco.getHostName());
    acrescentarTexto(dados, std::to_string(banco.getPort()));
    acrescentarTexto(dados, banco.getDataBase());
    for (const std::int32_t id : ids) {
        dados += std::to_string(id);
        dados += ',';
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> resumo{};
    unsigned int tamanho = 0;
    if (EVP_Digest(dados.data(), dados.size(), resumo.data(), &tamanho, sha256(), nullptr) != 1)
        throw std::runtime_error("Falha ao calcular a chave de idempotência do bloco");
    return hexadecimal(resumo.data(), tamanho);
}

void prepararChavesIdempotencia()
{
    (void)sha256();
}
