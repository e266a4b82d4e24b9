#include "trivoConfiguracaoDao.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "ambienteConfigTeste.h"
#include "trivoBackupToolHorarioImpl.h"
#include "trivoBancoImpl.h"
#include "trivoConfiguracaoImpl.h"
#include "untDataHora.h"

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class TTrivoConfiguracaoDaoTest : public TAmbienteConfigTeste {
protected:
    std::filesystem::path arquivo() const { return FDiretorio / "TrivoConfiguracao.xml"; }
    std::string caminhoLogPadrao() const { return (FDiretorio / "LOG").string() + "/"; }

    void gravarXml(const std::string& corpo)
    {
        gravarTexto(arquivo(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + corpo);
    }

    std::shared_ptr<ITrivoConfiguracao> buscarXml(const std::string& corpo)
    {
        gravarXml(corpo);
        auto configuracao = TTrivoConfiguracaoDao::buscar(instalacao());
        EXPECT_NE(configuracao, nullptr);
        return configuracao;
    }

    static void preencherBanco(IBanco& banco, const std::string& host, const std::string& base)
    {
        banco.setHostName(host);
        banco.setDataBase(base);
        banco.setUserName("TRIVO");
        banco.setPassword("s3nh@ çã€");  // € has no byte of its own: it comes back as '?'
        banco.setCharset("WIN1252");
        banco.setRole("RTRIVO");
        banco.setPort(3050);
        banco.setcaminho("");
    }

    // The example configuration: every element of the file with a value of its own.
    static std::shared_ptr<ITrivoConfiguracao> configuracaoCompleta()
    {
        auto configuracao = std::make_shared<TTrivoConfiguracao>();
        configuracao->setCaminhoAplicativos(R"(C:\Sistemas\Aplicativos)");
        configuracao->setCaminhoServidor(R"(C:\Sistemas\Servidor)");
        configuracao->setCaminhoLog(R"(C:\Sistemas\Log)");
        configuracao->setCnpjEmpresa("12.345.678/0001-90");

        auto matriz = std::make_shared<TTrivoBanco>(padroes());
        preencherBanco(*matriz, "srv01", R"(C:\Dados\EMPRESA.FDB)");
        matriz->setDescricao("Empresa matriz");
        matriz->setPadrao(true);
        matriz->setUsaLog(true);
        preencherBanco(*matriz->getLog(), "srv01", R"(C:\Dados\LOG.FDB)");
        matriz->getLog()->setPort(0);
        matriz->getLog()->setcaminho("/log");

        auto filial = std::make_shared<TTrivoBanco>(padroes());
        preencherBanco(*filial, "srv02", "/dados/filial.fdb");
        filial->setPort(3051);
        filial->setDescricao("Filial <&>");
        filial->getLog()->setDataBase("/nao/gravado.fdb");  // usaLog is false
        configuracao->setBancos({matriz, filial});

        configuracao->getTrivoLogTransferConfig()->setIntervalo(61);
        configuracao->getTrivoLogTransferConfig()->setCiclo(1001);
        const auto proxy = configuracao->getTrivoProxyConfig();
        proxy->setativo(true);
        proxy->sethostname("proxy.local");
        proxy->setport(3128);
        proxy->setusername("usuarioProxy");
        proxy->setpassword("senhaProxy");

        const auto backup = configuracao->getTrivoBackupToolConf();
        backup->setPrefixo("BKP");
        backup->setExtensao("GBK");
        backup->setQuantidade(7);
        backup->setCaminho(R"(D:\Backup)");
        backup->setCaminhoLog(R"(D:\Backup\Log)");
        auto meioDia = std::make_shared<TTrivoBackupToolHorario>();
        meioDia->sethora(hora(12, 0, 0, 400));  // the milliseconds are not stored
        meioDia->setcompactar(true);
        auto domingo = std::make_shared<TTrivoBackupToolHorario>();
        domingo->sethora(hora(23, 30, 15));
        domingo->setrestaurar(true);
        domingo->setsubstituir(true);
        domingo->setdias({TDias::Sabado, TDias::Domingo});
        backup->setHorarios({meioDia, domingo});

        const auto update = configuracao->getTrivoUpdateToolConf();
        update->seturlServico("http://update/servico");
        update->seturlDownload("http://update/download");
        update->setServidor("srv01");
        update->setportaMonitor(9090);
        update->sethorarios({hora(19, 0), hora(7, 0)});  // kept unsorted
        return configuracao;
    }

    // Element paths of the written file in document order.
    std::vector<std::string> caminhosDoArquivo() const
    {
        pugi::xml_document documento;
        EXPECT_TRUE(documento.load_file(arquivo().c_str()));
        std::vector<std::string> caminhos;
        coletar(documento.document_element(), "", caminhos);
        return caminhos;
    }

    static void coletar(const pugi::xml_node& no, const std::string& prefixo, std::vector<std::string>& caminhos)
    {
        const std::string caminho = prefixo + no.name();
        caminhos.push_back(caminho);
        for (const pugi::xml_node& filho : no.children())
            if (filho.type() == pugi::node_element) coletar(filho, caminho + "/", caminhos);
    }
};

void esperarBancosIguais(const IBanco& lido, const IBanco& gravado)
{
    esperarConexaoIgualSemSenha(lido, gravado);
    EXPECT_EQ(lido.getPassword(), "s3nh@ çã?");
}

TEST_F(TTrivoConfiguracaoDaoTest, semArquivoBuscarNaoDaConfiguracao)
{
    EXPECT_EQ(TTrivoConfiguracaoDao::buscar(instalacao()), nullptr);
    EXPECT_EQ(TTrivoConfiguracaoDao::getFileName(FDiretorio), arquivo().string());
}

TEST_F(TTrivoConfiguracaoDaoTest, gravarEBuscarDevolvemCadaValor)
{
    const auto gravada = configuracaoCompleta();
    TTrivoConfiguracaoDao::gravar(FDiretorio, gravada);
    const auto lida = TTrivoConfiguracaoDao::buscar(instalacao());
    ASSERT_NE(lida, nullptr);

    EXPECT_EQ(lida->getCaminhoAplicativos(), gravada->getCaminhoAplicativos());
    EXPECT_EQ(lida->getCaminhoServidor(), gravada->getCaminhoServidor());
    EXPECT_EQ(lida->getCaminhoLog(), gravada->getCaminhoLog());
    EXPECT_EQ(lida->getCnpjEmpresa(), gravada->getCnpjEmpresa());

    ASSERT_EQ(lida->getBancos().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& l = *lida->getBancos()[i];
        const auto& g = *gravada->getBancos()[i];
        esperarBancosIguais(l, g);
        EXPECT_EQ(l.getDescricao(), g.getDescricao());
        EXPECT_EQ(l.getPadrao(), g.getPadrao());
        EXPECT_EQ(l.getUsaLog(), g.getUsaLog());
    }
    esperarBancosIguais(*lida->getBancos()[0]->getLog(), *gravada->getBancos()[0]->getLog());
    // Without usaLog the log connection is not stored: it comes back with its initial values.
    EXPECT_EQ(lida->getBancos()[1]->getLog()->getUrl(), "localhost/3050:");
    EXPECT_EQ(lida->getBancoPadrao(), lida->getBancos()[0]);

    const auto logTransfer = lida->getTrivoLogTransferConfig();
    EXPECT_EQ(logTransfer->getIntervalo(), 61);
    EXPECT_EQ(logTransfer->getCiclo(), 1001);
    const auto proxy = lida->getTrivoProxyConfig();
    EXPECT_TRUE(proxy->getativo());
    EXPECT_EQ(proxy->gethostname(), "proxy.local");
    EXPECT_EQ(proxy->getport(), 3128);
    EXPECT_EQ(proxy->getusername(), "usuarioProxy");
    EXPECT_EQ(proxy->getpassword(), "senhaProxy");

    const auto backup = lida->getTrivoBackupToolConf();
    EXPECT_EQ(backup->getPrefixo(), "BKP");
    EXPECT_EQ(backup->getExtensao(), "GBK");
    EXPECT_EQ(backup->getQuantidade(), 7);
    EXPECT_EQ(backup->getCaminho(), R"(D:\Backup)");
    EXPECT_EQ(backup->getCaminhoLog(), R"(D:\Backup\Log)");
    ASSERT_EQ(backup->getHorarios().size(), 2u);
    const auto& meioDia = *backup->getHorarios()[0];
    EXPECT_DOUBLE_EQ(meioDia.gethora(), hora(12, 0));
    EXPECT_TRUE(meioDia.getcompactar());
    EXPECT_FALSE(meioDia.getrestaurar());
    EXPECT_FALSE(meioDia.getsubstituir());
    EXPECT_EQ(meioDia.getdias(), (TSetDias{TDias::Segunda, TDias::Terca, TDias::Quarta, TDias::Quinta, TDias::Sexta}));
    const auto& domingo = *backup->getHorarios()[1];
    EXPECT_DOUBLE_EQ(domingo.gethora(), hora(23, 30, 15));
    EXPECT_FALSE(domingo.getcompactar());
    EXPECT_TRUE(domingo.getrestaurar());
    EXPECT_TRUE(domingo.getsubstituir());
    EXPECT_EQ(domingo.getdias(), (TSetDias{TDias::Sabado, TDias::Domingo}));

    const auto update = lida->getTrivoUpdateToolConf();
    EXPECT_EQ(update->geturlServico(), "http://update/servico");
    EXPECT_EQ(update->geturlDownload(), "http://update/download");
    EXPECT_EQ(update->getServidor(), "srv01");
    EXPECT_EQ(update->getportaMonitor(), 9090);
    ASSERT_EQ(update->gethorarios().size(), 2u);
    EXPECT_DOUBLE_EQ(update->gethorarios()[0], hora(19, 0));
    EXPECT_DOUBLE_EQ(update->gethorarios()[1], hora(7, 0));
}

TEST_F(TTrivoConfiguracaoDaoTest, arquivoTemOsElementosNaOrdemDoFormato)
{
    TTrivoConfiguracaoDao::gravar(FDiretorio, configuracaoCompleta());
    const std::vector<std::string> banco = {"hostName", "dataBase", "userName", "password",
                                            "charset",  "role",     "port",     "caminho"};
    std::vector<std::string> esperado = {"configuracao",           "configuracao/caminhoAplicativos",
                                         "configuracao/caminhoServidor", "configuracao/caminhoLog",
                                         "configuracao/cnpjEmpresa", "configuracao/bancos"};
    const auto acrescentarBanco = [&](bool comLog) {
        esperado.push_back("configuracao/bancos/banco");
        for (const auto& nome : banco) esperado.push_back("configuracao/bancos/banco/" + nome);
        for (const char* nome : {"descricao", "padrao", "usaLog"})
            esperado.push_back(std::string("configuracao/bancos/banco/") + nome);
        if (!comLog) return;
        esperado.push_back("configuracao/bancos/banco/log");
        for (const auto& nome : banco) esperado.push_back("configuracao/bancos/banco/log/" + nome);
    };
    acrescentarBanco(true);
    acrescentarBanco(false);
    for (const char* nome : {"logTransfer", "logTransfer/intervalo", "logTransfer/ciclo", "proxyConfig",
                             "proxyConfig/ativo", "proxyConfig/hostname", "proxyConfig/port",
                             "proxyConfig/username", "proxyConfig/password", "backupTool", "backupTool/prefixo",
                             "backupTool/extensao", "backupTool/quantidade", "backupTool/caminho",
                             "backupTool/caminhoLog", "backupTool/horarios"})
        esperado.push_back(std::string("configuracao/") + nome);
    for (int i = 0; i < 2; ++i) {
        for (const char* nome : {"", "/hora", "/compactar", "/restaurar", "/substituir", "/dias"})
            esperado.push_back(std::string("configuracao/backupTool/horarios/horario") + nome);
        for (const char* dia : {"segunda", "terca", "quarta", "quinta", "sexta", "sabado", "domingo"})
            esperado.push_back(std::string("configuracao/backupTool/horarios/horario/dias/") + dia);
    }
    for (const char* nome : {"updateTool", "updateTool/urlServico", "updateTool/urlDownload", "updateTool/servidor",
                             "updateTool/portaMonitor", "updateTool/horarios", "updateTool/horarios/hora",
                             "updateTool/horarios/hora"})
        esperado.push_back(std::string("configuracao/") + nome);
    EXPECT_EQ(caminhosDoArquivo(), esperado);
}

// Values as the file shows them: base64 passwords, 1/0, times without milliseconds,
// two-space indentation, empty values as elements without text.
TEST_F(TTrivoConfiguracaoDaoTest, arquivoUsaAsFormasFixas)
{
    TTrivoConfiguracaoDao::gravar(FDiretorio, configuracaoCompleta());
    const std::string conteudo = lerTexto(arquivo());
    EXPECT_THAT(conteudo, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n"));
    EXPECT_THAT(conteudo, HasSubstr("\n      <password>czNuaEAg5+M/</password>\n"));
    EXPECT_THAT(conteudo, HasSubstr("\n    <password>c2VuaGFQcm94eQ==</password>\n"));
    EXPECT_THAT(conteudo, HasSubstr("\n      <padrao>1</padrao>\n      <usaLog>1</usaLog>\n"));
    EXPECT_THAT(conteudo, HasSubstr("<descricao>Filial &lt;&amp;&gt;</descricao>"));
    EXPECT_THAT(conteudo, HasSubstr("\n        <hora>12:00:00</hora>\n"));
    EXPECT_THAT(conteudo, HasSubstr("\n      <hora>19:00:00</hora>\n      <hora>07:00:00</hora>\n"));
    EXPECT_THAT(conteudo, HasSubstr("\n      <caminho />\n"));
}

// Saving what was loaded must not move a byte: other programs of the suite and the watcher
// see a change only when there is one.
TEST_F(TTrivoConfiguracaoDaoTest, gravarDuasVezesDaOMesmoArquivo)
{
    TTrivoConfiguracaoDao::gravar(FDiretorio, configuracaoCompleta());
    const std::string primeiro = lerTexto(arquivo());
    TTrivoConfiguracaoDao::gravar(FDiretorio, TTrivoConfiguracaoDao::buscar(instalacao()));
    EXPECT_EQ(lerTexto(arquivo()), primeiro);
    TTrivoConfiguracaoDao::gravar(FDiretorio, TTrivoConfiguracaoDao::buscar(instalacao()));
    EXPECT_EQ(lerTexto(arquivo()), primeiro);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FDiretorio), std::filesystem::directory_iterator()),
              2);  // the settings file and the configuration: no temporary file left behind
}

// The file holds passwords: replacing it must not widen who may read it.
TEST_F(TTrivoConfiguracaoDaoTest, gravarMantemAsPermissoesDoArquivo)
{
    gravarXml("<configuracao/>");
    using std::filesystem::perms;
    std::filesystem::permissions(arquivo(), perms::owner_read | perms::owner_write);
    TTrivoConfiguracaoDao::gravar(FDiretorio, configuracaoCompleta());
    EXPECT_EQ(std::filesystem::status(arquivo()).permissions(), perms::owner_read | perms::owner_write);
    EXPECT_EQ(TTrivoConfiguracaoDao::buscar(instalacao())->getCnpjEmpresa(), "12.345.678/0001-90");
}

// The file holds passwords: a new one, and the temporary file it is written to, are for the
// owner alone, and a link planted at the temporary name is not followed.
TEST_F(TTrivoConfiguracaoDaoTest, arquivoNovoEsoDoDonoELinkNoTemporarioNaoESeguido)
{
    const auto alvo = FDiretorio / "alvo.txt";
    gravarTexto(alvo, "intocado");
    const auto temporario = arquivo().string() + "." + std::to_string(::getpid()) + ".tmp";
    std::filesystem::create_symlink(alvo, temporario);
    TTrivoConfiguracaoDao::gravar(FDiretorio, configuracaoCompleta());
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::symlink_status(arquivo()).permissions(), perms::owner_read | perms::owner_write);
    EXPECT_EQ(lerTexto(alvo), "intocado");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporario)));
    EXPECT_EQ(TTrivoConfiguracaoDao::buscar(instalacao())->getCnpjEmpresa(), "12.345.678/0001-90");
}

// A few MB of nested elements: reading the text of such an element recursed once per level
// and took the process down; the load now fails with a message instead.
TEST_F(TTrivoConfiguracaoDaoTest, aninhamentoProfundoFalhaACargaSemDerrubar)
{
    constexpr int cNiveis = 1'000'000;
    std::string corpo = "<configuracao><caminhoLog>";
    for (int i = 0; i < cNiveis; ++i) corpo += "<a>";
    corpo += "x";
    for (int i = 0; i < cNiveis; ++i) corpo += "</a>";
    gravarXml(corpo + "</caminhoLog></configuracao>");
    EXPECT_THAT([this] { TTrivoConfiguracaoDao::buscar(instalacao()); },
                ThrowsMessage<std::runtime_error>(StrEq("Erro ao ler o arquivo de configuração " + arquivo().string() +
                                                        ": elementos aninhados em mais de 64 níveis")));
}

TEST_F(TTrivoConfiguracaoDaoTest, raizVaziaDeQualquerNomeDaPadroes)
{
    const auto configuracao = buscarXml("<outraRaiz/>");
    ASSERT_NE(configuracao, nullptr);
    EXPECT_TRUE(configuracao->getBancos().empty());
    EXPECT_EQ(configuracao->getCaminhoLog(), caminhoLogPadrao());
    EXPECT_EQ(configuracao->getCaminhoAplicativos() + configuracao->getCaminhoServidor() +
                  configuracao->getCnpjEmpresa(),
              "");
    EXPECT_EQ(configuracao->getTrivoLogTransferConfig()->getIntervalo(), 60);
    EXPECT_EQ(configuracao->getTrivoLogTransferConfig()->getCiclo(), 1000);
    EXPECT_FALSE(configuracao->getTrivoProxyConfig()->getativo());
    EXPECT_EQ(configuracao->getTrivoBackupToolConf()->getExtensao(), "FDB");
    EXPECT_EQ(configuracao->getTrivoBackupToolConf()->getQuantidade(), 5);
    EXPECT_TRUE(configuracao->getTrivoBackupToolConf()->getHorarios().empty());
    EXPECT_TRUE(configuracao->getTrivoUpdateToolConf()->gethorarios().empty());
}

// Inside a present container a missing element reads as empty/0/false, not as the
// initial value of the model.
TEST_F(TTrivoConfiguracaoDaoTest, elementosAusentesDentroDeContainerLemComoVazios)
{
    const auto configuracao = buscarXml(
        "<configuracao><bancos><banco><dataBase>/d/base.fdb</dataBase></banco></bancos>"
        "<logTransfer/><backupTool><prefixo>X</prefixo><horarios><horario><hora>07:30</hora></horario>"
        "<horario><dias><sabado>1</sabado></dias></horario></horarios></backupTool></configuracao>");
    ASSERT_NE(configuracao, nullptr);
    ASSERT_EQ(configuracao->getBancos().size(), 1u);
    const auto& banco = *configuracao->getBancos()[0];
    EXPECT_EQ(banco.getUrl(), ":/d/base.fdb");
    EXPECT_EQ(banco.getCharset(), "");
    EXPECT_EQ(banco.getRole(), "");
    EXPECT_EQ(banco.getUserName(), cUsuarioPadrao);
    EXPECT_EQ(banco.getPassword(), cSenhaPadrao);
    EXPECT_EQ(banco.getLog()->getUrl(), "localhost/3050:");  // no log element: initial values
    EXPECT_EQ(configuracao->getTrivoLogTransferConfig()->getIntervalo(), 0);
    EXPECT_EQ(configuracao->getTrivoLogTransferConfig()->getCiclo(), 0);
    const auto backup = configuracao->getTrivoBackupToolConf();
    EXPECT_EQ(backup->getExtensao(), "");
    EXPECT_EQ(backup->getQuantidade(), 0);
    ASSERT_EQ(backup->getHorarios().size(), 2u);
    EXPECT_EQ(dataHora::formatarHora(backup->getHorarios()[0]->gethora()), "07:30:00");
    EXPECT_TRUE(backup->getHorarios()[0]->getdias().vazio());
    EXPECT_EQ(backup->getHorarios()[1]->getdias(), TSetDias{TDias::Sabado});
}

struct TCasoSenhaLida {
    const char* elemento;
    const char* banco;
    const char* proxy;
};

// A password that is not base64 reads as no password: the database then takes the default.
const TCasoSenhaLida cCasosSenhaLida[] = {
    {"", TAmbienteConfigTeste::cSenhaPadrao, ""},
    {"<password/>", TAmbienteConfigTeste::cSenhaPadrao, ""},
    {"<password>IA==</password>", TAmbienteConfigTeste::cSenhaPadrao, " "},  // a blank password
    {"<password>senha@claro</password>", TAmbienteConfigTeste::cSenhaPadrao, ""},
    {"<password>bWFzdGVya2V5</password>", "masterkey", "masterkey"},
};

TEST_F(TTrivoConfiguracaoDaoTest, senhaAusenteVaziaOuInvalidaNaoFalhaACarga)
{
    for (const auto& caso : cCasosSenhaLida) {
        SCOPED_TRACE(caso.elemento);
        const std::string senha = caso.elemento;
        const auto configuracao = buscarXml("<configuracao><bancos><banco>" + senha +
                                            "</banco></bancos><proxyConfig>" + senha + "</proxyConfig></configuracao>");
        ASSERT_NE(configuracao, nullptr);
        EXPECT_EQ(configuracao->getBancos()[0]->getPassword(), caso.banco);
        EXPECT_EQ(configuracao->getTrivoProxyConfig()->getpassword(), caso.proxy);
    }
}

TEST_F(TTrivoConfiguracaoDaoTest, logLidoMesmoSemUsaLogESomeAoGravar)
{
    const auto configuracao = buscarXml(
        "<configuracao><bancos><banco><padrao>1</padrao><usaLog>0</usaLog>"
        "<log><hostName>srvlog</hostName><dataBase>/log.fdb</dataBase><port>0</port></log></banco></bancos>"
        "</configuracao>");
    ASSERT_NE(configuracao, nullptr);
    EXPECT_EQ(configuracao->getBancos()[0]->getLog()->getUrl(), "srvlog:/log.fdb");
    TTrivoConfiguracaoDao::gravar(FDiretorio, configuracao);
    const auto caminhos = caminhosDoArquivo();
    EXPECT_EQ(std::count(caminhos.begin(), caminhos.end(), "configuracao/bancos/banco/log"), 0);
}

// After the first banco every following node is an entry, whatever its name; nodes before
// it are not.
TEST_F(TTrivoConfiguracaoDaoTest, irmaosDepoisDoPrimeiroBancoSaoEntradas)
{
    const auto configuracao = buscarXml(
        "<configuracao><bancos><antes><descricao>ignorado</descricao></antes>"
        "<banco><descricao>um</descricao></banco><outro><descricao>dois</descricao></outro>"
        "<banco><descricao>tres</descricao></banco></bancos></configuracao>");
    ASSERT_NE(configuracao, nullptr);
    std::vector<std::string> descricoes;
    for (const auto& banco : configuracao->getBancos()) descricoes.push_back(banco->getDescricao());
    EXPECT_THAT(descricoes, ElementsAre("um", "dois", "tres"));
}

TEST_F(TTrivoConfiguracaoDaoTest, caminhoLogEmBrancoViraOPadraoMasEspacosEmVoltaFicam)
{
    EXPECT_EQ(buscarXml("<configuracao><caminhoLog>   </caminhoLog></configuracao>")->getCaminhoLog(),
              caminhoLogPadrao());
    EXPECT_EQ(buscarXml("<configuracao><caminhoLog> /var/log/trivo </caminhoLog></configuracao>")->getCaminhoLog(),
              " /var/log/trivo ");
}

// The suite's other programs may write CRLF and a byte-order mark.
TEST_F(TTrivoConfiguracaoDaoTest, aceitaBomECrlf)
{
    gravarTexto(arquivo(), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<configuracao>\r\n"
                           "  <cnpjEmpresa>12.345.678/0001-90</cnpjEmpresa>\r\n</configuracao>\r\n");
    const auto configuracao = TTrivoConfiguracaoDao::buscar(instalacao());
    ASSERT_NE(configuracao, nullptr);
    EXPECT_EQ(configuracao->getCnpjEmpresa(), "12.345.678/0001-90");
}

TEST_F(TTrivoConfiguracaoDaoTest, cadaBuscarDaUmaConfiguracaoNova)
{
    gravarXml("<configuracao><bancos><banco/></bancos></configuracao>");
    const auto primeira = TTrivoConfiguracaoDao::buscar(instalacao());
    const auto segunda = TTrivoConfiguracaoDao::buscar(instalacao());
    ASSERT_NE(primeira, nullptr);
    ASSERT_NE(segunda, nullptr);
    EXPECT_NE(primeira, segunda);
    EXPECT_NE(primeira->getBancos()[0], segunda->getBancos()[0]);
}

// The service loads on its own thread, the supervisor's and the watcher's, possibly at once,
// all from the one value of the installation.
TEST_F(TTrivoConfiguracaoDaoTest, buscarEmVariasThreadsAoMesmoTempo)
{
    gravarXml("<configuracao><bancos><banco><descricao>um</descricao></banco></bancos>"
              "<updateTool><horarios><hora>07:00</hora></horarios></updateTool></configuracao>");
    const TInstalacao compartilhada = instalacao();
    std::atomic<int> corretas{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int vez = 0; vez < 20; ++vez) {
                const auto configuracao = TTrivoConfiguracaoDao::buscar(compartilhada);
                if (configuracao && configuracao->getBancos().size() == 1 &&
                    configuracao->getBancos()[0]->getUserName() == cUsuarioPadrao &&
                    configuracao->getTrivoUpdateToolConf()->gethorarios().size() == 1)
                    ++corretas;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(corretas, 8 * 20);
}

TEST_F(TTrivoConfiguracaoDaoTest, xmlMalFormadoFalhaNomeandoArquivoEErro)
{
    gravarXml("<configuracao><bancos></configuracao>");
    EXPECT_THAT([this] { TTrivoConfiguracaoDao::buscar(instalacao()); },
                ThrowsMessage<std::runtime_error>(AllOf(HasSubstr(arquivo().string()),
                                                        HasSubstr("Start-end tags mismatch"), HasSubstr("posição"))));
}

TEST_F(TTrivoConfiguracaoDaoTest, horaImpossivelFalhaACargaInteira)
{
    for (const char* corpo :
         {"<configuracao><backupTool><horarios><horario><hora>25:00</hora></horario></horarios></backupTool>"
          "</configuracao>",
          "<configuracao><updateTool><horarios><hora>07:00</hora><hora>25:00</hora></horarios></updateTool>"
          "</configuracao>"}) {
        SCOPED_TRACE(corpo);
        gravarXml(corpo);
        EXPECT_THAT([this] { TTrivoConfiguracaoDao::buscar(instalacao()); },
                    ThrowsMessage<std::runtime_error>(
                        AllOf(HasSubstr(arquivo().string()), HasSubstr("25:00:00"))));
    }
}

TEST_F(TTrivoConfiguracaoDaoTest, gravarSemBancoPadraoNaoTocaOArquivo)
{
    auto configuracao = configuracaoCompleta();
    configuracao->getBancos()[0]->setPadrao(false);
    const auto gravar = [&] { TTrivoConfiguracaoDao::gravar(FDiretorio, configuracao); };
    EXPECT_THAT(gravar, ThrowsMessage<std::runtime_error>(StrEq("Nenhum banco foi configurado como padrão")));
    EXPECT_FALSE(std::filesystem::exists(arquivo()));

    gravarXml("<configuracao/>");
    const std::string antes = lerTexto(arquivo());
    EXPECT_THROW(gravar(), std::runtime_error);
    EXPECT_EQ(lerTexto(arquivo()), antes);
}

TEST_F(TTrivoConfiguracaoDaoTest, falhaAoEscreverNomeiaOArquivo)
{
    const std::string esperado = (FDiretorio / "naoExiste" / "TrivoConfiguracao.xml").string();
    EXPECT_THAT([this] { TTrivoConfiguracaoDao::gravar(FDiretorio / "naoExiste", configuracaoCompleta()); },
                ThrowsMessage<std::runtime_error>(HasSubstr(esperado)));
}

}  // namespace
