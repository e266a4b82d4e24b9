#include "testFirebird.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "esperar.h"
#include "processoTeste.h"

namespace testFirebird {

namespace {

constexpr const char* cArquivoSenha = "/etc/firebird/3.0/SYSDBA.password";
constexpr int cPortaFirebird = 3050;

bool servidorResponde()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(cPortaFirebird);
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool conectou = ::connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
    ::close(s);
    return conectou;
}

// The server runs as the firebird user and creates and writes the database files itself.
void entregarAoServidor(const std::string& diretorio)
{
    if (const passwd* firebird = ::getpwnam("firebird")) {
        if (::chown(diretorio.c_str(), firebird->pw_uid, firebird->pw_gid) != 0) {
            throw std::runtime_error("Não foi possível entregar " + diretorio + " ao usuário firebird");
        }
    }
    ::chmod(diretorio.c_str(), 0770);
}

std::string criarDiretorioDoServidor()
{
    std::string modelo = (std::filesystem::temp_directory_path() / "trivoFbXXXXXX").string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou para " + modelo);
    entregarAoServidor(modelo);
    return modelo;
}

std::string lerArquivo(const std::string& caminho)
{
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo) throw std::runtime_error("Não foi possível ler " + caminho);
    return {std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};
}

// The temporary directory when the process started: a test may point TMPDIR at a directory
// of its own for the program it runs, and the models outlive every test.
const std::filesystem::path cRaizModelos = [] {
    std::error_code erro;
    const auto caminho = std::filesystem::temp_directory_path(erro);
    return erro ? std::filesystem::path("/tmp") : caminho;
}();

// An exclusive lock on a file, shared by every process of the machine; released on destruction.
class TTravaArquivo {
public:
    explicit TTravaArquivo(const std::filesystem::path& caminho)
        : FDescritor(::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (FDescritor < 0 || ::flock(FDescritor, LOCK_EX) != 0) {
            if (FDescritor >= 0) ::close(FDescritor);
            throw std::runtime_error("Não foi possível travar " + caminho.string());
        }
    }
    ~TTravaArquivo() { ::close(FDescritor); }
    TTravaArquivo(const TTravaArquivo&) = delete;
    TTravaArquivo& operator=(const TTravaArquivo&) = delete;

private:
    int FDescritor;
};

// The reference schema in a database of the given page size and default character set, made
// once on this machine for each text of the schema and copied for every test database:
// CREATE DATABASE and the schema take a second or two, a copy a few milliseconds. The first
// process that needs it makes it while the others wait on the lock; a model that a killed
// process left half made has no mark and is made again. Nothing ever attaches to a model.
std::string arquivoModelo(int tamanhoPagina, const std::string& charsetPadrao)
{
    const std::string schema = lerArquivo(std::string(TRIVO_RAIZ) + "/sql/trivo.sql");
    const std::size_t chave =
        std::hash<std::string>{}(schema + '\n' + std::to_string(tamanhoPagina) + '\n' + charsetPadrao);
    const auto raiz = cRaizModelos / "trivoFbModelos";
    std::filesystem::create_directories(raiz);
    const std::string nome = std::to_string(tamanhoPagina) + "_" + charsetPadrao + "_" + std::to_string(chave);
    const TTravaArquivo trava(raiz / (nome + ".trava"));
    const auto diretorio = raiz / nome;
    const std::string arquivo = (diretorio / "modelo.fdb").string();
    if (std::filesystem::exists(diretorio / "pronto")) return arquivo;
    std::filesystem::remove_all(diretorio);
    std::filesystem::create_directory(diretorio);
    entregarAoServidor(diretorio.string());
    testFirebird::executarIsql("SET SQL DIALECT 3;\nCREATE DATABASE '127.0.0.1/" + std::to_string(cPortaFirebird) + ":" +
                               arquivo + "' PAGE_SIZE " + std::to_string(tamanhoPagina) + " DEFAULT CHARACTER SET " +
                               charsetPadrao + ";\nINPUT '" + TRIVO_RAIZ + "/sql/trivo.sql';\nCOMMIT;\n");
    std::ofstream(diretorio / "pronto") << "feito\n";
    return arquivo;
}

// Copies the database file into diretorio, owned as the original is.
void copiarBanco(const std::string& origem, const std::string& destino)
{
    std::filesystem::copy_file(origem, destino);
    struct stat dono {};
    if (::stat(origem.c_str(), &dono) != 0 || ::chown(destino.c_str(), dono.st_uid, dono.st_gid) != 0)
        throw std::runtime_error("Não foi possível entregar " + destino + " ao dono de " + origem);
}

}  // namespace

void garantirServidor()
{
    if (servidorResponde()) return;
    const std::string script = std::string(TRIVO_RAIZ) + "/scripts/firebird.sh";
    const TResultadoProcesso resultado = TProcessoTeste::executar({.argumentos = {"bash", script}});
    if (!esperarAte(servidorResponde, std::chrono::seconds(10))) throw std::runtime_error("O servidor Firebird não responde: " + resultado.saida);
}

std::string senhaSysdba()
{
    std::ifstream arquivo(cArquivoSenha);
    if (!arquivo) throw std::runtime_error(std::string("Não foi possível ler ") + cArquivoSenha);
    for (std::string linha; std::getline(arquivo, linha);) {
        if (linha.rfind("ISC_PASSWORD=", 0) != 0) continue;
        std::string senha = linha.substr(13);
        if (senha.size() >= 2 && (senha.front() == '"' || senha.front() == '\'') && senha.back() == senha.front()) {
            senha = senha.substr(1, senha.size() - 2);
        }
        return senha;
    }
    throw std::runtime_error(std::string("ISC_PASSWORD ausente em ") + cArquivoSenha);
}

std::string executarFerramenta(const std::vector<std::string>& argumentos)
{
    const TResultadoProcesso resultado = TProcessoTeste::executar(
        {.argumentos = argumentos, .ambiente = {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", senhaSysdba()}}});
    if (resultado.codigo != 0) throw std::runtime_error(argumentos.front() + " falhou: " + resultado.saida);
    return resultado.saida;
}

std::string executarIsql(const std::string& script)
{
    const TResultadoProcesso resultado =
        TProcessoTeste::executar({.argumentos = {"isql-fb", "-q", "-b", "-ch", "UTF8"},
                                  .ambiente = {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", senhaSysdba()}},
                                  .entrada = script});
    if (resultado.codigo != 0) throw std::runtime_error("isql-fb falhou: " + resultado.saida);
    return resultado.saida;
}

TBancoTeste::TBancoTeste(const std::string& chaveEmpresa, int tamanhoPagina, const std::string& charsetPadrao)
{
    garantirServidor();
    const std::string modelo = arquivoModelo(tamanhoPagina, charsetPadrao);
    FDiretorio = criarDiretorioDoServidor();
    FArquivo = FDiretorio + "/trivo.fdb";
    try {
        copiarBanco(modelo, FArquivo);
        if (!chaveEmpresa.empty())
            executar("INSERT INTO EMPRESA (CODIGO, NOME, CHAVE) VALUES (1, 'Empresa Teste', :CHAVE)",
                     {TVariant(chaveEmpresa)});
    } catch (...) {
        std::filesystem::remove_all(FDiretorio);
        throw;
    }
}

TBancoTeste::TBancoTeste(TCopia, const TBancoTeste& modelo)
{
    FDiretorio = criarDiretorioDoServidor();
    FArquivo = FDiretorio + "/trivo.fdb";
    try {
        copiarBanco(modelo.getArquivo(), FArquivo);
    } catch (...) {
        std::filesystem::remove_all(FDiretorio);
        throw;
    }
}

// Every test database is a copy that nothing is attached to by now (a connection left open by
// a failed test keeps the file open in the server, which a DROP would refuse as well): the
// directory goes without a DROP.
TBancoTeste::~TBancoTeste()
{
    std::error_code erro;
    std::filesystem::remove_all(FDiretorio, erro);
}

std::string TBancoTeste::getUrl() const
{
    return "127.0.0.1/" + std::to_string(cPortaFirebird) + ":" + FArquivo;
}

std::unique_ptr<TTrivoDataBase> TBancoTeste::conectar(const std::string& charset) const
{
    auto banco = std::make_unique<TTrivoDataBase>();
    banco->setDatabaseName(getUrl());
    banco->setDBParamValue("user_name", "SYSDBA");
    banco->setDBParamValue("password", senhaSysdba());
    banco->setDBParamValue("lc_ctype", charset);
    banco->Open();
    return banco;
}

std::string TBancoTeste::executarIsql(const std::string& script) const
{
    return testFirebird::executarIsql("CONNECT '" + getUrl() + "';\n" + script + "\nCOMMIT;\n");
}

void montarComando(TTrivoQuery& query, TTrivoTransaction& transacao, const std::string& sql,
                   const std::vector<TVariant>& valores)
{
    query.setDatabase(transacao.getDefaultDatabase());
    query.setTransaction(&transacao);
    query.setSQL(sql);
    for (std::size_t i = 0; i < valores.size(); ++i) query.getParams().getItem(static_cast<int>(i)).setValue(valores[i]);
}

// Runs sql with positional values in a transaction of its own and commits; lerResultado sees
// the executed statement before it is closed.
template <class TLer>
auto TBancoTeste::rodarComando(const std::string& sql, const std::vector<TVariant>& valores, TLer lerResultado) const
{
    const auto banco = conectar();
    TTrivoTransaction transacao;
    transacao.setDefaultDatabase(banco.get());
    transacao.StartTransaction();
    TTrivoQuery query;
    montarComando(query, transacao, sql, valores);
    query.ExecQuery();
    auto resultado = lerResultado(query);
    query.Close();
    transacao.Commit();
    return resultado;
}

void TBancoTeste::executar(const std::string& sql, const std::vector<TVariant>& valores) const
{
    rodarComando(sql, valores, [](TTrivoQuery&) { return 0; });
}

TVariant TBancoTeste::consultar(const std::string& sql, const std::vector<TVariant>& valores) const
{
    return rodarComando(sql, valores, [](TTrivoQuery& query) {
        return query.Eof() || query.getFieldCount() == 0 ? TVariant::Null() : query.getFieldValue(0);
    });
}

std::string TBancoTeste::valor(const std::string& sql) const
{
    const TVariant resultado = consultar(sql);
    return resultado.isNull() ? std::string() : resultado.asString();
}

int TBancoTeste::contar(const std::string& condicao) const
{
    return std::stoi(valor("SELECT COUNT(*) FROM LOGERROR WHERE " + condicao));
}

int TBancoTeste::contarPendentes(TTrivoDataBase& conexao)
{
    TTrivoTransaction transacao;
    transacao.setDefaultDatabase(&conexao);
    transacao.StartTransaction();
    TTrivoQuery query;
    montarComando(query, transacao, "SELECT COUNT(*) FROM LOGERROR WHERE IMPORTADO = 'N'");
    query.ExecQuery();
    const int pendentes = query.getFieldValue(0).asInteger();
    query.Close();
    transacao.Commit();
    return pendentes;
}

// One EXECUTE BLOCK: its :I is the block's own variable, which the db layer leaves alone.
void TBancoTeste::inserirPendentes(int quantidade, const std::string& prefixo, TLinhas linhas) const
{
    const std::string colunas =
        linhas == TLinhas::curtas
            ? "DATAHORA, CODEMPRESA, EMPRESA, ERROR_CODE, ERROR_MESSAGE"
            : "DATAHORA, CODEMPRESA, EMPRESA, CODOPERADOR, OPERADOR, BANCO_URL, BANCO_VERSAO, BANCO_IDSCRIPT, "
              "BANCO_ATUALIZACAO, MODULO_TITULO, MODULO_EXECUTAVEL, MODULO_VERSAO, FORM_TITULO, FORM_NAME, "
              "FORM_CLASS, ACTIVECONTROL_NAME, ACTIVECONTROL_CLASS, ERROR_CLASS, ERROR_CODE, ERROR_MESSAGE, "
              "ERROR_TRADUZIDO";
    const std::string codigo = "'" + prefixo + "-' || :I";
    const std::string valores =
        linhas == TLinhas::curtas
            ? "CURRENT_TIMESTAMP, 1, 'Empresa Teste', " + codigo + ", 'mensagem'"
            : "CURRENT_TIMESTAMP, 1, 'Empresa Exemplo Ltda', 7, 'operador', 'servidor/3050:/dados/TRIVO.FDB', "
              "'5.12.3', 'SCRIPT-0420', TIMESTAMP '2024-01-15 10:20:30', 'Faturamento', 'TrivoFaturamento.exe', "
              "'5.12.3.1', 'Emissao de notas', 'frmEmissaoNota', 'TfrmEmissaoNota', 'edtValor', 'TcxCurrencyEdit', "
              "'EConvertError', " + codigo + ", 'O valor informado nao e um numero valido: ''12,3,4'' <campo valor> "
              "& outros', 'Valor invalido no campo Valor da nota'";
    executar("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(quantidade) +
             ") DO BEGIN INSERT INTO LOGERROR (" + colunas + ") VALUES (" + valores + "); I = I + 1; END END");
}

}  // namespace testFirebird
