#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include "coletorLogError.h"
#include "elementosLogError.h"
#include "processoColetor.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

std::string logError(const std::string& pular = "")
{
    std::string xml = "<logError>";
    for (const char* nome : cElementosLogError)
        if (nome != pular) xml += std::string("<") + nome + ">v</" + nome + ">";
    return xml + "</logError>";
}

std::string documento(const std::string& linhas, const std::string& chaveEmpresa = "K-1")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trivoLogError><empresa><chaveEmpresa>" + chaveEmpresa +
           "</chaveEmpresa><cnpjEmpresa>123</cnpjEmpresa></empresa><logErrors>" + linhas + "</logErrors></trivoLogError>";
}

std::string lerArquivo(const std::filesystem::path& caminho)
{
    std::ifstream entrada(caminho, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(entrada), {});
}

std::vector<std::string> documentosNoDiretorio(const std::filesystem::path& diretorio)
{
    std::vector<std::string> nomes;
    for (const auto& item : std::filesystem::directory_iterator(diretorio))
        if (item.path().extension() == ".xml") nomes.push_back(item.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

// The collector's handling in this process, on a loopback port, storing in a directory of
// the test's own. It can be stopped and started again on the same directory.
class TColetorTeste : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all(FDiretorio);
        iniciar();
    }
    void TearDown() override
    {
        parar();
        std::filesystem::remove_all(FDiretorio);
    }

    void iniciar()
    {
        FColetor = std::make_unique<TColetorLogError>(
            TOpcoesColetor{"TOKEN", FDiretorio, 0, std::chrono::milliseconds(0), ""},
            [this](const TDocumentoRecebido& recebido) {
                std::lock_guard trava(FTrava);
                FAvisos.push_back(recebido.chaveEmpresa);
            },
            [this](const std::string& linha) {
                std::lock_guard trava(FTrava);
                FLinhas.push_back(linha);
            });
        FServidor = std::make_unique<TServidorColetor>(cLimiteCorpoPadrao);
        FColetor->registrar(*FServidor);
        FPorta = FServidor->bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServidor->listen_after_bind(); });
        while (!FServidor->is_running()) std::this_thread::yield();
    }
    void parar()
    {
        if (!FServidor) return;
        FServidor->stop();
        FThread.join();
        FServidor.reset();
        FColetor.reset();
    }

    httplib::Result enviar(const std::string& conteudo, const std::string& chave = "",
                           const std::string& token = "TOKEN", const std::string& parte = "arquivo",
                           const std::string& nomeArquivo = "logErroTransfer_7.xml")
    {
        httplib::Client cliente("127.0.0.1", FPorta);
        httplib::Headers cabecalhos;
        if (!chave.empty()) cabecalhos.emplace("Idempotency-Key", chave);
        const httplib::MultipartFormDataItems itens{{parte, conteudo, nomeArquivo, "text/xml"}};
        return cliente.Post(("/" + token + "/gravarLogError.php").c_str(), cabecalhos, itens);
    }
    std::vector<std::string> avisos()
    {
        std::lock_guard trava(FTrava);
        return FAvisos;
    }
    std::vector<std::string> linhas()
    {
        std::lock_guard trava(FTrava);
        return FLinhas;
    }

    const std::filesystem::path FDiretorio =
        std::filesystem::temp_directory_path() / ("coletor_teste_" + std::to_string(::getpid()));
    std::mutex FTrava;
    std::vector<std::string> FAvisos;  // company keys of the documents reported as stored
    std::vector<std::string> FLinhas;  // the output lines
    std::unique_ptr<TColetorLogError> FColetor;
    std::unique_ptr<TServidorColetor> FServidor;
    std::thread FThread;
    int FPorta = 0;
};

struct TCasoColetor {
    const char* nome;
    const char* token;
    const char* parte;
    std::string conteudo;
    const char* chave;
    int status;
    const char* resposta;  // part of the answer's body
};

const TCasoColetor cCasos[] = {
    {"aceito", "TOKEN", "arquivo", documento(logError() + logError()), "", 200, "armazenado documento_00000001.xml"},
    {"aceitoComChave", "TOKEN", "arquivo", documento(logError()), "a1-b2", 200, "armazenado documento_00000001.xml"},
    {"tokenErrado", "OUTRO", "arquivo", documento(logError()), "", 403, "token inválido"},
    {"tokenPrefixo", "TOKE", "arquivo", documento(logError()), "", 403, "token inválido"},
    {"chaveComEspaco", "TOKEN", "arquivo", documento(logError()), "a b", 400, "Idempotency-Key inválida"},
    {"semParteArquivo", "TOKEN", "documento", documento(logError()), "", 400, "falta a parte \"arquivo\""},
    {"xmlMalformado", "TOKEN", "arquivo", "<trivoLogError><empresa>", "", 422, "XML malformado"},
    {"outraRaiz", "TOKEN", "arquivo", "<outro/>", "", 422, "o elemento raiz não é trivoLogError"},
    {"elementoFaltando", "TOKEN", "arquivo", documento(logError("errorCode")), "", 422, "sem o elemento errorCode"},
    {"semLinhas", "TOKEN", "arquivo", documento(""), "", 422, "documento sem logError"},
    {"atributoProfundo", "TOKEN", "arquivo",
     documento("<logError><dataHora a=\"1\">v</dataHora></logError>"), "", 422, "o documento tem atributos"},
    // Not well-formed UTF-8 XML 1.0, which a lenient parser lets through.
    {"utf8Invalido", "TOKEN", "arquivo", documento(logError(), "K\xff-1"), "", 422, "not proper UTF-8"},
    {"utf8Truncado", "TOKEN", "arquivo", documento(logError(), "K\xc3"), "", 422, "XML malformado"},
    {"naoCaractereFFFE", "TOKEN", "arquivo", documento(logError(), "K\xef\xbf\xbe"), "", 422, "invalid Char value 65534"},
    {"controleC0", "TOKEN", "arquivo", documento(logError(), "K\x01"), "", 422, "invalid Char value 1"},
    {"outraCodificacaoDeclarada", "TOKEN", "arquivo",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + documento(logError()).substr(documento(logError()).find('\n')), "",
     422, "declara a codificação ISO-8859-1"},
    {"xml11", "TOKEN", "arquivo", "<?xml version=\"1.1\"?>" + documento(logError()).substr(documento(logError()).find('\n')),
     "", 422, "não é XML 1.0"},
    {"entidadeIndefinida", "TOKEN", "arquivo", documento(logError(), "K&nada;"), "", 422, "XML malformado"},
};

void PrintTo(const TCasoColetor& caso, std::ostream* saida) { *saida << caso.nome; }

class TColetorCasoTeste : public TColetorTeste, public ::testing::WithParamInterface<TCasoColetor> {};

// An accepted document is stored whole and reported once; anything refused gets its 4xx with
// the reason, and nothing is stored. Either way one output line, without the token.
TEST_P(TColetorCasoTeste, aceitaSoDocumentoValidoComTokenCerto)
{
    const TCasoColetor& caso = GetParam();
    const auto resposta = enviar(caso.conteudo, caso.chave, caso.token, caso.parte);
    ASSERT_TRUE(resposta);
    EXPECT_EQ(resposta->status, caso.status);
    EXPECT_THAT(resposta->body, HasSubstr(caso.resposta));
    const auto documentos = documentosNoDiretorio(FDiretorio);
    if (caso.status == 200) {
        ASSERT_THAT(documentos, ElementsAre("documento_00000001.xml"));
        EXPECT_EQ(lerArquivo(FDiretorio / documentos[0]), caso.conteudo);
        EXPECT_THAT(avisos(), ElementsAre("K-1"));
    } else {
        EXPECT_TRUE(documentos.empty());
        EXPECT_TRUE(avisos().empty());
    }
    parar();  // the line is written after the answer is sent
    const auto saida = linhas();
    ASSERT_EQ(saida.size(), 1u);
    EXPECT_THAT(saida[0], AllOf(HasSubstr(" 127.0.0.1 " + std::to_string(caso.status) + " "), HasSubstr(caso.resposta)));
    EXPECT_THAT(saida[0], Not(HasSubstr("/TOKEN")));
}
INSTANTIATE_TEST_SUITE_P(Coletor, TColetorCasoTeste, ::testing::ValuesIn(cCasos),
                         [](const auto& info) { return std::string(info.param.nome); });

// A block sent again, before or after a restart, is answered 200 and stored once; other
// content under a known key is answered 409 and the first copy stays as it was; numbering goes
// on after the documents already there. Every answer is one output line.
TEST_F(TColetorTeste, umConteudoPorChaveMesmoAposReiniciar)
{
    const std::string primeiro = documento(logError(), "PRIMEIRO");
    const std::string outro = documento(logError(), "OUTRO CONTEUDO");
    ASSERT_EQ(enviar(primeiro, "chave-1")->status, 200);
    const auto repetido = enviar(primeiro, "chave-1");
    EXPECT_EQ(repetido->status, 200);
    EXPECT_EQ(repetido->body, "já armazenado como documento_00000001.xml\n");
    const auto conflito = enviar(outro, "chave-1");
    EXPECT_EQ(conflito->status, 409);
    EXPECT_EQ(conflito->body, "Idempotency-Key já usada com outro conteúdo (o primeiro fica: documento_00000001.xml)\n");

    parar();
    iniciar();
    EXPECT_EQ(enviar(outro, "chave-1")->status, 409);
    EXPECT_THAT(enviar(primeiro, "chave-1")->body, HasSubstr("já armazenado como documento_00000001.xml"));
    EXPECT_EQ(enviar(documento(logError(), "SEGUNDO"), "chave-2")->status, 200);
    EXPECT_EQ(enviar(documento(logError(), "SEM CHAVE"))->status, 200);

    EXPECT_THAT(documentosNoDiretorio(FDiretorio),
                ElementsAre("documento_00000001.xml", "documento_00000002.xml", "documento_00000003.xml"));
    EXPECT_EQ(lerArquivo(FDiretorio / "documento_00000001.xml"), primeiro);
    EXPECT_THAT(lerArquivo(FDiretorio / "documento_00000002.xml"), HasSubstr("SEGUNDO"));
    EXPECT_THAT(avisos(), ElementsAre("PRIMEIRO", "SEGUNDO", "SEM CHAVE"));
    EXPECT_EQ(FColetor->getRepetidos(), 1u);  // counted since the restart
    EXPECT_EQ(FColetor->getConflitos(), 1u);
    parar();  // a line is written just after its answer: their order may differ from the requests'
    const auto saida = linhas();
    EXPECT_EQ(saida.size(), 7u);
    EXPECT_EQ(std::count_if(saida.begin(), saida.end(),
                            [](const std::string& linha) { return linha.find(" 409 Idempotency-Key já usada com outro conteúdo") != std::string::npos; }),
              2);
    EXPECT_EQ(std::count_if(saida.begin(), saida.end(),
                            [](const std::string& linha) { return linha.find(" 200 já armazenado como documento_00000001.xml") != std::string::npos; }),
              2);
}

// Keys written before digests were kept ("<key> <document>") still tell the same content
// from other content: the stored document gives the digest.
TEST_F(TColetorTeste, chaveSemResumoUsaODocumentoArmazenado)
{
    const std::string primeiro = documento(logError(), "ANTIGO");
    parar();
    {
        std::ofstream(FDiretorio / "documento_00000004.xml", std::ios::binary) << primeiro;
        std::ofstream(FDiretorio / TArmazemDocumentos::cArquivoChaves, std::ios::binary) << "antiga documento_00000004.xml\n";
    }
    iniciar();
    EXPECT_EQ(enviar(primeiro, "antiga")->status, 200);
    EXPECT_EQ(enviar(documento(logError(), "NOVO"), "antiga")->status, 409);
    EXPECT_EQ(lerArquivo(FDiretorio / "documento_00000004.xml"), primeiro);
    EXPECT_THAT(documentosNoDiretorio(FDiretorio), ElementsAre("documento_00000004.xml"));
}

// A key written by a collector stopped before its document was in place counts for nothing,
// and a key line cut short does not swallow the next one.
TEST_F(TColetorTeste, chaveSemDocumentoNaoContaAposReiniciar)
{
    parar();
    {
        std::ofstream chaves(FDiretorio / TArmazemDocumentos::cArquivoChaves, std::ios::binary);
        chaves << "orfa documento_00000007.xml\nmeia-linha documento_0000";
    }
    iniciar();
    EXPECT_EQ(enviar(documento(logError()), "orfa")->status, 200);
    EXPECT_EQ(enviar(documento(logError()), "nova")->status, 200);
    parar();
    iniciar();
    EXPECT_THAT(enviar(documento(logError()), "nova")->body, HasSubstr("já armazenado como documento_00000009.xml"));
    EXPECT_THAT(documentosNoDiretorio(FDiretorio), ElementsAre("documento_00000008.xml", "documento_00000009.xml"));
}

// Links planted at the names the collector takes next are never written through: the
// document lands under a free name and the link's target stays as it was.
TEST_F(TColetorTeste, linkPlantadoNaoDesviaAGravacao)
{
    const std::filesystem::path alvo = FDiretorio.string() + "_alvo";
    std::ofstream(alvo) << "intocado";
    std::filesystem::create_symlink(alvo, FDiretorio / "documento_00000001.xml.parcial");
    std::filesystem::create_symlink(alvo, FDiretorio / "documento_00000002.xml");
    const auto resposta = enviar(documento(logError()), "chave-1");
    ASSERT_EQ(resposta->status, 200);
    EXPECT_THAT(resposta->body, HasSubstr("armazenado documento_00000003.xml"));
    EXPECT_EQ(lerArquivo(alvo), "intocado");
    EXPECT_TRUE(std::filesystem::is_symlink(FDiretorio / "documento_00000002.xml"));
    EXPECT_FALSE(std::filesystem::is_symlink(FDiretorio / "documento_00000003.xml"));
    std::filesystem::remove(alvo);
}

TEST_F(TColetorTeste, arquivoDeChavesQueEhLinkImpedeOInicio)
{
    parar();
    const std::filesystem::path alvo = FDiretorio.string() + "_alvo";
    std::ofstream(alvo) << "intocado";
    std::filesystem::remove(FDiretorio / TArmazemDocumentos::cArquivoChaves);
    std::filesystem::create_symlink(alvo, FDiretorio / TArmazemDocumentos::cArquivoChaves);
    EXPECT_THAT([&] { iniciar(); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(TArmazemDocumentos::cArquivoChaves)));
    EXPECT_EQ(lerArquivo(alvo), "intocado");
    std::filesystem::remove(alvo);
}

// 200,000 nested elements (1.4 MB): a recursive walk would overflow the stack of the
// server's thread and take the process down.
TEST_F(TColetorTeste, documentoAninhadoNaoDerrubaOColetor)
{
    constexpr int cNiveis = 200000;
    std::string aninhado = "<trivoLogError>";
    aninhado.reserve(cNiveis * 7 + 64);
    for (int i = 0; i < cNiveis; ++i) aninhado += "<a>";
    for (int i = 0; i < cNiveis; ++i) aninhado += "</a>";
    aninhado += "</trivoLogError>";
    const auto resposta = enviar(aninhado);
    ASSERT_TRUE(resposta);
    EXPECT_EQ(resposta->status, 422);
    EXPECT_EQ(enviar(documento(logError()))->status, 200);
}

// Client text reaches the output without the characters a terminal acts on, and never as a
// second line: C1 controls, which XML 1.0 allows in a document, and anything in a file name.
TEST_F(TColetorTeste, saidaSemCaracteresDeControle)
{
    ASSERT_EQ(enviar(documento(logError(), "K[31m-\xc2\x9b" "1"), "", "TOKEN", "arquivo", "a\x1b]0;x\x07" "b.xml")->status,
              200);
    parar();
    const auto saida = linhas();
    ASSERT_EQ(saida.size(), 1u);
    EXPECT_THAT(saida[0], HasSubstr("empresa K[31m-1, enviado como a]0;xb.xml"));
    EXPECT_EQ(saida[0].find_first_of("\x1b\x07\r\n"), std::string::npos);
    EXPECT_EQ(textoParaSaida("a\xff" "b\x7f" "c\xc3\xa9" "d"), "a?bcéd");
}

// A raw connection that sends what the test says and reads the answer that comes back.
class TConexaoCrua {
public:
    // origem: the local address to connect from (any of 127/8 reaches a loopback server).
    explicit TConexaoCrua(int porta, const char* origem = nullptr)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (origem) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, origem, &local.sin_addr);
            ::bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_port = htons(static_cast<uint16_t>(porta));
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval espera{30, 0};  // only stops a hung test
        ::setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
        ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
        FConectado = ::connect(FSocket, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
    }
    ~TConexaoCrua() { ::close(FSocket); }
    TConexaoCrua(const TConexaoCrua&) = delete;
    TConexaoCrua& operator=(const TConexaoCrua&) = delete;

    bool conectado() const { return FConectado; }
    int socket() const { return FSocket; }
    bool enviar(const std::string& dados) { return ::send(FSocket, dados.data(), dados.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(dados.size()); }
    // Sends the piece again and again until total bytes went out or the server stopped taking them.
    std::size_t enviarRepetido(const std::string& pedaco, std::size_t total)
    {
        std::size_t enviados = 0;
        while (enviados < total && enviar(pedaco)) enviados += pedaco.size();
        return enviados;
    }
    std::string resposta()
    {
        std::string texto;
        char buffer[4096];
        for (ssize_t lidos; (lidos = ::recv(FSocket, buffer, sizeof buffer, 0)) > 0;) texto.append(buffer, lidos);
        return texto;
    }

private:
    int FSocket = -1;
    bool FConectado = false;
};

const std::string cCabecalhosChunked = "Host: x\r\nContent-Type: multipart/form-data; boundary=ZZ\r\n"
                                       "Transfer-Encoding: chunked\r\n\r\n";

std::string pedacoChunked(const std::string& dados)
{
    char tamanho[32];
    std::snprintf(tamanho, sizeof tamanho, "%zx\r\n", dados.size());
    return tamanho + dados + "\r\n";
}

// A refusal that the request line and headers decide is sent before any of the body: the
// client gets it without having sent a byte of it.
TEST_F(TColetorTeste, recusaAntesDoCorpo)
{
    struct TCaso { const char* nome; std::string cabecalhos; const char* status; };
    const TCaso casos[] = {
        {"tokenErrado", "POST /OUTRO/gravarLogError.php HTTP/1.1\r\n" + cCabecalhosChunked, " 403 "},
        {"grandeDemais", "POST /TOKEN/gravarLogError.php HTTP/1.1\r\nHost: x\r\n"
                         "Content-Type: multipart/form-data; boundary=ZZ\r\nContent-Length: 536870912\r\n\r\n", " 413 "},
        {"perguntaAntes", "POST /OUTRO/gravarLogError.php HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                          "Content-Type: multipart/form-data; boundary=ZZ\r\nContent-Length: 536870912\r\n\r\n", " 403 "},
    };
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TConexaoCrua conexao(FPorta);
        ASSERT_TRUE(conexao.conectado());
        ASSERT_TRUE(conexao.enviar(caso.cabecalhos));
        EXPECT_THAT(conexao.resposta(), StartsWith(std::string("HTTP/1.1") + caso.status));
    }
}

// The service's check asks the upload URL with OPTIONS: a wrong token or path must show there,
// and the right one must not read as an error.
TEST_F(TColetorTeste, opcoesJulgaCaminhoETokenComoOEnvio)
{
    struct TCaso { const char* caminho; int status; };
    const TCaso casos[] = {
        {"/TOKEN/gravarLogError.php", 204},
        {"/OUTRO/gravarLogError.php", 403},
        {"/TOKEN/outro.php", 404},
    };
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(caso.caminho);
        httplib::Client cliente("127.0.0.1", FPorta);
        const httplib::Result resposta = cliente.Options(caso.caminho);
        ASSERT_TRUE(resposta);
        EXPECT_EQ(resposta->status, caso.status);
        if (caso.status == 204) {
            EXPECT_EQ(resposta->get_header_value("Allow"), "POST, OPTIONS");
        }
    }
    EXPECT_TRUE(avisos().empty());  // nothing stored
}

// The real program as an operator runs it: token from a file, nothing of it in the process
// list, and whatever a client streams (a 512 MB chunked body with a wrong token or the right
// one, a header line that never ends) the process stays within a few MB of its idle size,
// says what it refused, and goes on serving.
TEST(TColetorProcessoTeste, memoriaLimitadaQualquerQueSejaOPedido)
{
    constexpr std::size_t cTotal = 512u << 20;
    constexpr long cFolgaKb = 8 * 1024;  // the body limit (4 MiB) and some
    TProcessoColetor coletor(TRIVO_COLETOR, "TOKEN-SECRETO");
    ASSERT_GT(coletor.getPorta(), 0) << coletor.saida();
    EXPECT_THAT(coletor.linhaDeComando(), Not(HasSubstr("TOKEN-SECRETO")));
    const long inicialKb = coletor.memoriaKb("VmHWM");
    const std::string pedaco = pedacoChunked(std::string(64 << 10, 'a'));
    const std::string parte = pedacoChunked("--ZZ\r\nContent-Disposition: form-data; name=\"arquivo\"; "
                                            "filename=\"a.xml\"\r\nContent-Type: text/xml\r\n\r\n");
    struct TAtaque { const char* nome; std::string inicio; std::string pedaco; const char* resposta; };
    const TAtaque ataques[] = {
        {"tokenErrado", "POST /ERRADO/gravarLogError.php HTTP/1.1\r\n" + cCabecalhosChunked, pedaco, "403 token inválido"},
        {"tokenCerto", "POST /TOKEN-SECRETO/gravarLogError.php HTTP/1.1\r\n" + cCabecalhosChunked + parte, pedaco,
         "413 documento acima do limite"},
        {"cabecalhoSemFim", "POST /TOKEN-SECRETO/gravarLogError.php HTTP/1.1\r\nX-Longo: ", std::string(64 << 10, 'a'),
         "431 cabeçalhos acima de"},
        {"linhaDePedidoSemFim", "POST /", std::string(64 << 10, 'a'), "414 linha do pedido acima de"},
    };
    for (const TAtaque& ataque : ataques) {
        SCOPED_TRACE(ataque.nome);
        TConexaoCrua conexao(coletor.getPorta());
        ASSERT_TRUE(conexao.enviar(ataque.inicio));
        EXPECT_LT(conexao.enviarRepetido(ataque.pedaco, cTotal), cTotal);  // the collector stopped reading
        EXPECT_TRUE(coletor.aguardarNaSaida(ataque.resposta)) << coletor.saida();
        EXPECT_LT(coletor.memoriaKb("VmHWM") - inicialKb, cFolgaKb);
    }
    httplib::Client cliente("127.0.0.1", coletor.getPorta());
    const auto resposta = cliente.Post("/TOKEN-SECRETO/gravarLogError.php",
                                       httplib::MultipartFormDataItems{{"arquivo", documento(logError()), "a.xml", "text/xml"}});
    ASSERT_TRUE(resposta);
    EXPECT_EQ(resposta->status, 200);
    EXPECT_THAT(coletor.saida(), Not(HasSubstr("TOKEN-SECRETO")));
}

TEST(TColetorProcessoTeste, ajudaETokenAusente)
{
    EXPECT_EQ(TProcessoColetor::executar(TRIVO_COLETOR, {"--help"}), 0);
    EXPECT_EQ(TProcessoColetor::executar(TRIVO_COLETOR, {"--porta", "0"}), 2);
    EXPECT_EQ(TProcessoColetor::executar(TRIVO_COLETOR, {"--token-arquivo", "/nao/existe"}), 2);
}


// The program's answers, as a client of the real process sees them.
class TColetorProcesso {
public:
    explicit TColetorProcesso(std::vector<std::string> extras) : FProcesso(TRIVO_COLETOR, "TOKEN", std::move(extras)) {}
    TProcessoColetor& processo() { return FProcesso; }
    int porta() const { return FProcesso.getPorta(); }
    httplib::Result enviar(const std::string& conteudo, const std::string& chave = "")
    {
        httplib::Client cliente("127.0.0.1", FProcesso.getPorta());
        cliente.set_read_timeout(30, 0);  // only stops a hung test
        httplib::Headers cabecalhos;
        if (!chave.empty()) cabecalhos.emplace("Idempotency-Key", chave);
        return cliente.Post("/TOKEN/gravarLogError.php", cabecalhos,
                            httplib::MultipartFormDataItems{{"arquivo", conteudo, "a.xml", "text/xml"}});
    }

private:
    TProcessoColetor FProcesso;
};

std::filesystem::perms modo(const std::filesystem::path& caminho)
{
    return std::filesystem::symlink_status(caminho).permissions() & std::filesystem::perms::mask;
}

// The real program, run with the most open umask: a second document under a known key is
// refused with 409 before and after a restart and the first copy stays; a document that a
// strict consumer cannot read is refused with 422 and nothing of it is stored; whatever it
// stores is its user's alone (directories 0700, files 0600), including a store directory that
// an older collector left open; a second collector on its directory and a link where its
// directory should be stop at start.
TEST(TColetorProcessoTeste, umConteudoPorChaveDocumentoEstritoEArmazenamentoPrivado)
{
    const std::filesystem::path raiz = std::filesystem::temp_directory_path() / ("coletor_modos_" + std::to_string(::getpid()));
    std::filesystem::remove_all(raiz);
    const std::filesystem::path pasta = raiz / "novo" / "documentos";
    const mode_t umaskAnterior = ::umask(0);
    const std::string primeiro = documento(logError(), "PRIMEIRO");
    const std::string outro = documento(logError(), "FORJADO");
    for (int rodada = 0; rodada < 2; ++rodada) {
        SCOPED_TRACE(rodada == 0 ? "primeira execução" : "após reiniciar");
        TColetorProcesso coletor({"--dir", pasta.string()});
        ASSERT_GT(coletor.porta(), 0) << coletor.processo().saida();
        if (rodada == 0) {
            EXPECT_EQ(coletor.enviar(primeiro, "chave-1")->status, 200);
            TColetorProcesso segundo({"--dir", pasta.string()});  // would store each block once more
            EXPECT_EQ(segundo.porta(), 0);
            EXPECT_THAT(segundo.processo().saida(), HasSubstr(pasta.string() + " já é usado por outro coletor"));
        }
        EXPECT_EQ(coletor.enviar(primeiro, "chave-1")->status, 200);
        EXPECT_EQ(coletor.enviar(outro, "chave-1")->status, 409);
        const auto invalido = coletor.enviar(documento(logError(), "K\xc3\x28"), "chave-2");
        EXPECT_EQ(invalido->status, 422);
        EXPECT_THAT(invalido->body, AllOf(HasSubstr("not proper UTF-8"), Not(HasSubstr("\n\n"))));
        EXPECT_EQ(coletor.enviar(documento(logError(), "K\xef\xbf\xbf"), "chave-3")->status, 422);
        EXPECT_EQ(coletor.processo().parar(), 0);
        const std::string saida = coletor.processo().saida();
        EXPECT_THAT(saida, AllOf(HasSubstr(" 200 já armazenado como documento_00000001.xml"),
                                 HasSubstr(" 409 Idempotency-Key já usada com outro conteúdo"),
                                 HasSubstr(" 422 documento recusado: XML malformado")));
    }
    ::umask(umaskAnterior);
    EXPECT_THAT(documentosNoDiretorio(pasta), ElementsAre("documento_00000001.xml"));
    EXPECT_EQ(lerArquivo(pasta / "documento_00000001.xml"), primeiro);
    using std::filesystem::perms;
    const perms soDono = perms::owner_all, soLeituraDono = perms::owner_read | perms::owner_write;
    EXPECT_EQ(modo(raiz / "novo"), soDono);
    EXPECT_EQ(modo(pasta), soDono);
    EXPECT_EQ(modo(pasta / "documento_00000001.xml"), soLeituraDono);
    EXPECT_EQ(modo(pasta / TArmazemDocumentos::cArquivoChaves), soLeituraDono);

    std::filesystem::permissions(pasta, perms::all);  // as an older collector left it
    {
        TColetorProcesso coletor({"--dir", pasta.string()});
        ASSERT_GT(coletor.porta(), 0) << coletor.processo().saida();
        EXPECT_EQ(modo(pasta), soDono);
    }
    const std::filesystem::path link = raiz / "link";
    std::filesystem::create_directory_symlink(pasta, link);
    TColetorProcesso comLink({"--dir", link.string()});
    EXPECT_EQ(comLink.porta(), 0);
    EXPECT_THAT(comLink.processo().saida(), HasSubstr("Falha ao abrir o diretório " + link.string()));
    std::filesystem::remove_all(raiz);
}

// A valid upload as raw bytes: a multipart body with one document, its length declared.
std::string corpoMultipart(const std::string& conteudo)
{
    return "--ZZ\r\nContent-Disposition: form-data; name=\"arquivo\"; filename=\"a.xml\"\r\n"
           "Content-Type: text/xml\r\n\r\n" + conteudo + "\r\n--ZZ--\r\n";
}

std::string pedido(const std::string& chave, const std::string& cabecalhosExtras, const std::string& corpo)
{
    return "POST /TOKEN/gravarLogError.php HTTP/1.1\r\nHost: x\r\nIdempotency-Key: " + chave +
           "\r\nContent-Type: multipart/form-data; boundary=ZZ\r\n" + cabecalhosExtras + "\r\n" + corpo;
}

std::string comprimento(const std::string& corpo) { return "Content-Length: " + std::to_string(corpo.size()) + "\r\n"; }

// Framing that two parsers could read two ways is refused before any worker reads a body; a
// head or body over its limit gets its own answer; and what follows a request on its
// connection is never served as a second request, so nothing is smuggled behind a body: every
// case is one answer and one output line.
TEST(TColetorProcessoTeste, enquadramentoAmbiguoOuGrandeDemaisERecusado)
{
    TColetorProcesso coletor({"--limite-kb", "64"});
    ASSERT_GT(coletor.porta(), 0) << coletor.processo().saida();
    const std::string corpo = corpoMultipart(documento(logError()));
    const std::string contrabando = pedido("contrabandeado", comprimento(corpo), corpo);
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    struct TCaso { const char* nome; std::string bytes; const char* status; };
    const TCaso casos[] = {
        {"simples", pedido("simples", comprimento(corpo), corpo), " 200 "},
        {"comprimentoRepetidoIgual", pedido("igual", comprimento(corpo) + comprimento(corpo), corpo), " 200 "},
        {"comprimentoETransferencia", pedido("ambos", comprimento(corpo) + chunked, pedacoChunked(corpo) + "0\r\n\r\n"),
         " 400 "},
        {"transferenciaEComprimento", pedido("ambos2", chunked + comprimento(corpo), corpo), " 400 "},
        {"comprimentosDiferentes", pedido("diferentes", comprimento(corpo) + "Content-Length: 7\r\n", corpo), " 400 "},
        {"comprimentoEmLista", pedido("lista", "Content-Length: 7, " + std::to_string(corpo.size()) + "\r\n", corpo),
         " 400 "},
        {"transferenciaDesconhecida", pedido("gzip", "Transfer-Encoding: gzip, chunked\r\n", corpo), " 400 "},
        {"espacoAntesDosDoisPontos", pedido("espaco", "Content-Length : 7\r\n" + comprimento(corpo), corpo), " 400 "},
        {"cabecalhoDobrado", pedido("dobra", comprimento(corpo) + "X-A: 1\r\n Transfer-Encoding: chunked\r\n", corpo),
         " 400 "},
        {"cabecalhosGrandesDemais", pedido("grande", "X-Enchimento: " + std::string(20 << 10, 'a') + "\r\n", ""), " 431 "},
        {"corpoDeclaradoGrandeDemais", pedido("declarado", "Content-Length: 70000\r\n", ""), " 413 "},
        {"corpoChunkedGrandeDemais",
         pedido("chunked", chunked, pedacoChunked(corpo.substr(0, corpo.find("<?xml"))) +
                                        pedacoChunked(std::string(80 << 10, 'a')) + "0\r\n\r\n"), " 413 "},
        // A second request behind the first one's declared body, on the same connection.
        {"pedidoContrabandeado", pedido("portador", comprimento(corpo), corpo) + contrabando, " 200 "},
        // A body shorter than declared, with a request in place of the rest.
        {"corpoCurtoComPedidoDentro",
         pedido("curto", "Content-Length: " + std::to_string(contrabando.size() + 100) + "\r\n", contrabando), " 400 "},
    };
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TConexaoCrua conexao(coletor.porta());
        ASSERT_TRUE(conexao.conectado());
        conexao.enviar(caso.bytes);
        if (std::string_view(caso.nome) == "corpoCurtoComPedidoDentro") ::shutdown(conexao.socket(), SHUT_WR);
        const std::string resposta = conexao.resposta();
        EXPECT_THAT(resposta, StartsWith(std::string("HTTP/1.1") + caso.status));
        EXPECT_EQ(resposta.find("HTTP/1.1", 1), std::string::npos) << "uma resposta só";
    }
    EXPECT_EQ(coletor.processo().parar(), 0);
    const std::string saida = coletor.processo().saida();
    EXPECT_THAT(saida, AllOf(HasSubstr(" 400 Content-Length e Transfer-Encoding juntos"),
                             HasSubstr(" 400 vários Content-Length diferentes"), HasSubstr(" 431 cabeçalhos acima de"),
                             HasSubstr(" 413 documento acima do limite")));
    EXPECT_EQ(std::count(saida.begin(), saida.end(), '\n') - 1, static_cast<long>(std::size(casos)));
    EXPECT_EQ(saida.find("contrabandeado"), std::string::npos);
}

// Twenty clients that send one byte every 2 s while an honest upload comes in: the upload is
// answered, and the slow ones are refused in the end. A request line or headers that trickle
// are held by the reception thread, whose deadlines end them, never by a worker; a slow body
// holds a worker until its minimum rate fails, but one address can hold at most its cap of
// connections, a quarter of the workers.
enum class TParteLenta { linhaDoPedido, cabecalhos, corpo };

struct TCasoLento {
    const char* nome;
    const char* origem;            // where the slow clients connect from
    std::vector<std::string> extras;
    TParteLenta parte;             // what comes byte by byte; what comes before it is sent at once
    const char* recusa;            // what the output says of them in the end
};

void PrintTo(const TCasoLento& caso, std::ostream* saida) { *saida << caso.nome; }

class TClientesLentosTeste : public ::testing::TestWithParam<TCasoLento> {};

TEST_P(TClientesLentosTeste, envioHonestoEAtendidoAoLadoDeClientesLentos)
{
    const TCasoLento& caso = GetParam();
    constexpr int cLentos = 20;
    TColetorProcesso coletor(caso.extras);
    ASSERT_GT(coletor.porta(), 0) << coletor.processo().saida();
    std::atomic<bool> fim{false};
    std::vector<std::thread> lentos;
    std::atomic<int> conectados{0};
    for (int i = 0; i < cLentos; ++i)
        lentos.emplace_back([&, i] {
            TConexaoCrua conexao(coletor.porta(), caso.origem);
            const std::string inicio =
                caso.parte == TParteLenta::corpo ? pedido("lento-" + std::to_string(i), "Content-Length: 100000\r\n", "")
                : caso.parte == TParteLenta::cabecalhos ? "POST /TOKEN/gravarLogError.php HTTP/1.1\r\nHost: x\r\n"
                                                         : "POST /TOKEN";
            conexao.enviar(inicio);
            ++conectados;
            // One byte every 2 s until the collector gives up on it or the test ends.
            for (int passo = 0; !fim && passo < 30 && conexao.enviar("X"); ++passo)
                for (int espera = 0; espera < 20 && !fim; ++espera) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    esperarAte([&] { return conectados == cLentos; });
    const auto resposta = coletor.enviar(documento(logError()), "honesto");
    ASSERT_TRUE(resposta) << coletor.processo().saida();
    EXPECT_EQ(resposta->status, 200);
    EXPECT_TRUE(coletor.processo().aguardarNaSaida(caso.recusa)) << coletor.processo().saida();
    fim = true;
    for (auto& lento : lentos) lento.join();
}

INSTANTIATE_TEST_SUITE_P(
    Coletor, TClientesLentosTeste,
    ::testing::Values(TCasoLento{"linhaDoPedidoLentaDeOutroEndereco", "127.0.0.2", {}, TParteLenta::linhaDoPedido,
                                 " 408 linha do pedido não chegou"},
                      TCasoLento{"cabecalhoLentoDeOutroEndereco", "127.0.0.2", {}, TParteLenta::cabecalhos,
                                 " 408 cabeçalhos não chegaram"},
                      TCasoLento{"cabecalhoLentoSemLimitePorEndereco", "127.0.0.1", {"--conexoes-por-endereco", "0"},
                                 TParteLenta::cabecalhos, " 408 cabeçalhos não chegaram"},
                      TCasoLento{"corpoLentoDeOutroEndereco", "127.0.0.2", {}, TParteLenta::corpo,
                                 " 408 corpo chegando devagar"}),
    [](const auto& info) { return std::string(info.param.nome); });

// One address past its cap of connections is told so at once; another address is not.
TEST(TColetorProcessoTeste, conexoesDemaisDeUmEnderecoRecebem429)
{
    TColetorProcesso coletor({"--conexoes-por-endereco", "2"});
    ASSERT_GT(coletor.porta(), 0) << coletor.processo().saida();
    // Connections are accepted in the order they came: these two hold the address's places.
    std::vector<std::unique_ptr<TConexaoCrua>> abertas;
    for (int i = 0; i < 2; ++i) {
        abertas.push_back(std::make_unique<TConexaoCrua>(coletor.porta(), "127.0.0.3"));
        abertas.back()->enviar("P");
    }
    TConexaoCrua terceira(coletor.porta(), "127.0.0.3");
    EXPECT_THAT(terceira.resposta(), AllOf(StartsWith("HTTP/1.1 429 "), HasSubstr("conexões demais deste endereço")));
    EXPECT_EQ(coletor.enviar(documento(logError()))->status, 200);
    EXPECT_TRUE(coletor.processo().aguardarNaSaida("127.0.0.3 429 conexões demais deste endereço"));
}

}  // namespace
