#include "armazemPostgres.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include <libpq-fe.h>
#include <openssl/rand.h>

namespace {

constexpr std::size_t cConexoesGuardadas = 16;

// The connection's own limit, unless the URI names one: a database that does not answer
// must not hold a request for minutes.
constexpr const char* cEsperaConexaoSegundos = "5";

using TResultado = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string primeiraLinha(const char* texto)
{
    std::string linha = texto ? texto : "";
    linha = linha.substr(0, linha.find('\n'));
    return linha.empty() ? "erro desconhecido" : linha;
}

// Connection lost, refused or the server shutting down or starting: the client should send
// again later. Anything else is a fault of its own.
bool ehIndisponibilidade(PGconn* conexao, const PGresult* resultado)
{
    if (PQstatus(conexao) != CONNECTION_OK) return true;
    const char* estado = resultado ? PQresultErrorField(resultado, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view codigo = estado ? estado : "";
    return codigo.starts_with("08") || codigo.starts_with("57P");
}

[[noreturn]] void falhar(PGconn* conexao, const PGresult* resultado, const std::string& acao)
{
    const std::string texto = acao + ": " + primeiraLinha(resultado ? PQresultErrorMessage(resultado) : nullptr);
    const std::string textoConexao = acao + ": " + primeiraLinha(PQerrorMessage(conexao));
    const std::string& mensagem = resultado && *PQresultErrorMessage(resultado) ? texto : textoConexao;
    if (ehIndisponibilidade(conexao, resultado)) throw TArmazemIndisponivel(mensagem);
    throw std::runtime_error(mensagem);
}

TResultado executar(PGconn* conexao, const std::string& sql, ExecStatusType esperado, const std::string& acao)
{
    TResultado resultado(PQexec(conexao, sql.c_str()), &PQclear);
    if (!resultado || PQresultStatus(resultado.get()) != esperado) falhar(conexao, resultado.get(), acao);
    return resultado;
}

// A statement's parameter: text ends at its NUL, bytes are sent as they are.
struct TParametro {
    const char* valor;
    int tamanho = 0;
    bool binario = false;
};

TResultado executar(PGconn* conexao, const std::string& sql, const std::vector<TParametro>& parametros,
                    ExecStatusType esperado, const std::string& acao)
{
    std::vector<const char*> valores;
    std::vector<int> tamanhos;
    std::vector<int> formatos;
    for (const TParametro& parametro : parametros) {
        valores.push_back(parametro.valor);
        tamanhos.push_back(parametro.tamanho);
        formatos.push_back(parametro.binario ? 1 : 0);
    }
    TResultado resultado(PQexecParams(conexao, sql.c_str(), static_cast<int>(parametros.size()), nullptr,
                                      valores.data(), tamanhos.data(), formatos.data(), 0),
                         &PQclear);
    if (!resultado || PQresultStatus(resultado.get()) != esperado) falhar(conexao, resultado.get(), acao);
    return resultado;
}

std::string chaveAleatoria()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("falha ao sortear uma chave");
    static constexpr char cHex[] = "0123456789abcdef";
    std::string chave = "sem-chave-";
    for (unsigned char byte : bytes) {
        chave += cHex[byte >> 4];
        chave += cHex[byte & 0xf];
    }
    return chave;
}

void validarUri(const std::string& uri)
{
    char* erro = nullptr;
    PQconninfoOption* opcoes = PQconninfoParse(uri.c_str(), &erro);
    if (!opcoes) {
        const std::string motivo = primeiraLinha(erro);
        PQfreemem(erro);
        throw std::runtime_error("URI do banco inválida: " + motivo);
    }
    PQconninfoFree(opcoes);
}

const std::string cCriarTabela = std::string("CREATE TABLE IF NOT EXISTS ") + TArmazemPostgres::cTabela +
                                 " (chave text PRIMARY KEY, resumo text NOT NULL, documento bytea NOT NULL,"
                                 " recebido_em timestamptz NOT NULL DEFAULT now())";
const std::string cInserir = std::string("INSERT INTO ") + TArmazemPostgres::cTabela +
                             " (chave, resumo, documento) VALUES ($1, $2, $3) ON CONFLICT (chave) DO NOTHING";
const std::string cResumoDaChave = std::string("SELECT resumo FROM ") + TArmazemPostgres::cTabela + " WHERE chave = $1";

// Collectors that start together would race in CREATE TABLE IF NOT EXISTS (one of them fails
// on the name of the table's type): a transaction lock taken by every collector first lines
// them up.
void criarTabela(PGconn* conexao)
{
    executar(conexao, "BEGIN", PGRES_COMMAND_OK, "Falha ao iniciar a transação");
    executar(conexao, std::string("SELECT pg_advisory_xact_lock(hashtext('") + TArmazemPostgres::cTabela + "'))",
             PGRES_TUPLES_OK, "Falha ao esperar pela criação da tabela");
    executar(conexao, cCriarTabela, PGRES_COMMAND_OK, std::string("Falha ao criar a tabela ") + TArmazemPostgres::cTabela);
    executar(conexao, "COMMIT", PGRES_COMMAND_OK, "Falha ao confirmar a transação");
}

}  // namespace

void TArmazemPostgres::TFecharConexao::operator()(pg_conn* conexao) const noexcept { PQfinish(conexao); }

TArmazemPostgres::TArmazemPostgres(std::string aUri) : FUri(std::move(aUri)) { validarUri(FUri); }

TArmazemPostgres::~TArmazemPostgres() = default;

TArmazemPostgres::TConexao TArmazemPostgres::conectar() const
{
    const char* chaves[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* valores[] = {cEsperaConexaoSegundos, "TrivoLogErrorCollector", FUri.c_str(), nullptr};
    TConexao conexao(PQconnectdbParams(chaves, valores, 1));
    if (!conexao) throw TArmazemIndisponivel("sem memória para conectar ao banco");
    if (PQstatus(conexao.get()) != CONNECTION_OK)
        throw TArmazemIndisponivel("Falha ao conectar ao banco: " + primeiraLinha(PQerrorMessage(conexao.get())));
    // The server's notices ("relation ... already exists, skipping") are not the operator's news.
    PQsetNoticeProcessor(conexao.get(), [](void*, const char*) {}, nullptr);
    criarTabela(conexao.get());
    return conexao;
}

TArmazemPostgres::TConexaoTomada TArmazemPostgres::tomarConexao()
{
    {
        std::lock_guard trava(FTrava);
        if (!FLivres.empty()) {
            TConexao conexao = std::move(FLivres.back());
            FLivres.pop_back();
            return {std::move(conexao), true};
        }
    }
    return {conectar(), false};
}

void TArmazemPostgres::devolverConexao(TConexao conexao)
{
    std::lock_guard trava(FTrava);
    if (FLivres.size() < cConexoesGuardadas) FLivres.push_back(std::move(conexao));
}

// A connection that failed is not given back (its destructor closes it): the next document
// takes a fresh one, which is how the store comes back after the database restarts. A kept
// connection that fails for want of the database was most likely cut by a restart that is
// over: the others kept are dropped too and the document tries once more on a new one. Safe
// to repeat: nothing is stored until the commit, and a commit whose answer was lost shows as
// the same content under its key.
TArmazenado TArmazemPostgres::armazenar(const std::string& chave, std::string_view conteudo)
{
    const std::string chaveUsada = chave.empty() ? chaveAleatoria() : chave;
    const std::string resumo = resumoConteudo(conteudo);
    TConexaoTomada tomada = tomarConexao();
    try {
        return armazenarCom(std::move(tomada.conexao), chaveUsada, resumo, conteudo);
    } catch (const TArmazemIndisponivel&) {
        if (!tomada.guardada) throw;
    }
    {
        std::lock_guard trava(FTrava);
        FLivres.clear();
    }
    return armazenarCom(conectar(), chaveUsada, resumo, conteudo);
}

TArmazenado TArmazemPostgres::armazenarCom(TConexao conexao, const std::string& chave, const std::string& resumo,
                                           std::string_view conteudo)
{
    PGconn* pg = conexao.get();
    executar(pg, "BEGIN", PGRES_COMMAND_OK, "Falha ao iniciar a transação");
    const TParametro documento{conteudo.data(), static_cast<int>(conteudo.size()), true};
    const TResultado inserido = executar(pg, cInserir, {{chave.c_str()}, {resumo.c_str()}, documento},
                                         PGRES_COMMAND_OK, "Falha ao gravar o documento");
    TArmazenado armazenado{TSituacaoArmazenamento::novo, std::string(cTabela) + "[" + chave + "]"};
    if (std::string_view(PQcmdTuples(inserido.get())) != "1") {
        // Another transaction holds the key; ON CONFLICT waited for it to commit, so its row shows.
        const TResultado anterior =
            executar(pg, cResumoDaChave, {{chave.c_str()}}, PGRES_TUPLES_OK, "Falha ao ler o documento da chave");
        if (PQntuples(anterior.get()) != 1) throw std::runtime_error("a chave " + chave + " sumiu da tabela");
        armazenado.situacao = resumo == PQgetvalue(anterior.get(), 0, 0) ? TSituacaoArmazenamento::repetido
                                                                          : TSituacaoArmazenamento::conflito;
    }
    executar(pg, "COMMIT", PGRES_COMMAND_OK, "Falha ao confirmar a transação");
    devolverConexao(std::move(conexao));
    return armazenado;
}
