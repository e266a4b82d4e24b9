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
#include <netinet/in.h>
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
            TOpcoesColetor{"TOKEN", FDiretorio, 0, std::chrono::milliseconds(0)},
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
};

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

// A block sent again, before or after a restart, is answered 200 and stored once; numbering
// goes on after the documents already there, which stay as they were.
TEST_F(TColetorTeste, blocoReenviadoEArmazenadoUmaVezMesmoAposReiniciar)
{
    const std::string primeiro = documento(logError(), "PRIMEIRO");
    ASSERT_EQ(enviar(primeiro, "chave-1")->status, 200);
    const auto repetido = enviar(documento(logError(), "OUTRO CONTEUDO"), "chave-1");
    ASSERT_EQ(repetido->status, 200);
    EXPECT_THAT(repetido->body, HasSubstr("já armazenado como documento_00000001.xml"));

    parar();
    iniciar();
    const auto aposReiniciar = enviar(documento(logError(), "OUTRO CONTEUDO"), "chave-1");
    ASSERT_EQ(aposReiniciar->status, 200);
    EXPECT_THAT(aposReiniciar->body, HasSubstr("já armazenado como documento_00000001.xml"));
    EXPECT_EQ(enviar(documento(logError(), "SEGUNDO"), "chave-2")->status, 200);
    EXPECT_EQ(enviar(documento(logError(), "SEM CHAVE"))->status, 200);

    EXPECT_THAT(documentosNoDiretorio(FDiretorio),
                ElementsAre("documento_00000001.xml", "documento_00000002.xml", "documento_00000003.xml"));
    EXPECT_EQ(lerArquivo(FDiretorio / "documento_00000001.xml"), primeiro);
    EXPECT_THAT(lerArquivo(FDiretorio / "documento_00000002.xml"), HasSubstr("SEGUNDO"));
    EXPECT_THAT(avisos(), ElementsAre("PRIMEIRO", "SEGUNDO", "SEM CHAVE"));
    EXPECT_EQ(FColetor->getRepetidos(), 1u);  // counted since the restart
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
// second line.
TEST_F(TColetorTeste, saidaSemCaracteresDeControle)
{
    ASSERT_EQ(enviar(documento(logError(), "K\x1b[31m-\xc2\x9b" "1"), "", "TOKEN", "arquivo", "a\x1b]0;x\x07" "b.xml")->status,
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
    explicit TConexaoCrua(int porta)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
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
         "400 pedido POST"},
        {"linhaDePedidoSemFim", "POST /", std::string(64 << 10, 'a'), "--- conexão encerrada sem resposta"},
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

}  // namespace
