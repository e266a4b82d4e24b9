#include "arquivoBanco.h"

#include <array>
#include <cstdio>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "TrivoDB.h"
#include "interno/fbCliente.h"

namespace {

using trivoFb::TConexao;

// A reply of the attachment's information call: item, a two-byte little-endian length and
// that many bytes, item after item up to isc_info_end.
struct TItemInformacao {
    unsigned char item;
    const unsigned char* dados;
    std::size_t tamanho;
};

[[noreturn]] void respostaIncompleta()
{
    throw std::runtime_error("O servidor não informou o arquivo do banco");
}

std::vector<TItemInformacao> itensDaResposta(const unsigned char* resposta, std::size_t tamanhoResposta)
{
    std::vector<TItemInformacao> itens;
    for (std::size_t i = 0; i < tamanhoResposta && resposta[i] != isc_info_end;) {
        const unsigned char item = resposta[i];
        if (item == isc_info_truncated || item == isc_info_error || i + 3 > tamanhoResposta) respostaIncompleta();
        const auto tamanho = static_cast<std::size_t>(trivoFb::inteiroDaInformacao(resposta + i + 1, 2));
        if (i + 3 + tamanho > tamanhoResposta) respostaIncompleta();
        itens.push_back({item, resposta + i + 3, tamanho});
        i += 3 + tamanho;
    }
    return itens;
}

// isc_info_db_id: a count, then counted strings; the first is the database's file.
std::string arquivoDoId(const TItemInformacao& id)
{
    if (id.tamanho < 2 || id.dados[0] == 0 || 2u + id.dados[1] > id.tamanho) respostaIncompleta();
    return std::string(reinterpret_cast<const char*>(id.dados + 2), id.dados[1]);
}

// isc_info_creation_date: an ISC_TIMESTAMP, written as CAST(... AS VARCHAR) writes a TIMESTAMP.
std::string textoDaCriacao(const TConexao& conexao, const TItemInformacao& criacao)
{
    if (criacao.tamanho != 8) respostaIncompleta();
    const auto data = static_cast<ISC_DATE>(trivoFb::inteiroDaInformacao(criacao.dados, 4));
    const auto hora = static_cast<ISC_TIME>(trivoFb::inteiroDaInformacao(criacao.dados + 4, 4));
    unsigned ano = 0, mes = 0, dia = 0, horas = 0, minutos = 0, segundos = 0, fracao = 0;
    conexao.util->decodeDate(data, &ano, &mes, &dia);
    conexao.util->decodeTime(hora, &horas, &minutos, &segundos, &fracao);
    char texto[32];
    std::snprintf(texto, sizeof texto, "%04u-%02u-%02u %02u:%02u:%02u.%04u", ano, mes, dia, horas, minutos, segundos,
                  fracao);
    return texto;
}

}  // namespace

// The attachment's information call rather than MON$DATABASE: one round trip instead of a
// statement's three, and no monitoring snapshot, for which the server makes each database a
// shared memory file of its own (1 MB a database, a thousand databases starting at once).
// Both give the server's own name of the file and the header's creation date.
TArquivoBanco lerArquivoBanco(TTrivoDataBase& database)
{
    const TConexao& conexao = database.conexao();
    trivoFb::TStatusFirebird st(conexao.master);
    constexpr std::array<unsigned char, 2> cPedido{isc_info_db_id, isc_info_creation_date};
    std::array<unsigned char, 1024> resposta{};
    conexao.attachment->getInfo(&st, cPedido.size(), cPedido.data(), resposta.size(), resposta.data());
    conexao.respondeu();
    TArquivoBanco arquivo;
    for (const TItemInformacao& item : itensDaResposta(resposta.data(), resposta.size())) {
        if (item.item == isc_info_db_id) arquivo.nome = arquivoDoId(item);
        if (item.item == isc_info_creation_date) arquivo.criacao = textoDaCriacao(conexao, item);
    }
    if (arquivo.nome.empty() || arquivo.criacao.empty()) respostaIncompleta();
    return arquivo;
}
