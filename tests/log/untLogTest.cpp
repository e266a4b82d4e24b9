#include "untLog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

TDateTime momento(int ano, int mes, int dia, int hora, int minuto, int segundo, int ms = 0)
{
    return dataHora::encodeDateTime({ano, mes, dia, hora, minuto, segundo, ms});
}

std::string lerBytes(const fs::path& arquivo)
{
    std::ifstream entrada(arquivo, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

std::set<std::string> nomesEm(const fs::path& diretorio)
{
    std::set<std::string> nomes;
    for (const auto& entrada : fs::directory_iterator(diretorio)) nomes.insert(entrada.path().filename().string());
    return nomes;
}

// Records what the log hands to its inner log; can be told to fail.
class TLogGravador final : public ILog {
public:
    void info(const std::string& msg) override
    {
        if (FFalhar) throw std::runtime_error("inner log falhou");
        FRecebidas.push_back(msg);
    }
    void error(const std::string& msg) override { FErros.push_back(msg); }
    bool FFalhar = false;
    std::vector<std::string> FRecebidas;
    std::vector<std::string> FErros;
};

class TLogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDiretorio = fs::temp_directory_path() /
                     ("logTest_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDiretorio);
    }
    void TearDown() override { fs::remove_all(FDiretorio); }
    std::string nomeLog() const { return (FDiretorio / "TrivoLogErrorTransfer.log").string(); }
    fs::path FDiretorio;
};

TEST_F(TLogFileTest, linhaTemDataHoraPrefixoEFimCrLfEmUtf8SemBom)
{
    auto interno = std::make_shared<TLogGravador>();
    TLogFile log(nomeLog(), interno, true);
    log.setRelogio([] { return momento(2024, 3, 7, 9, 5, 3); });
    log.info("Iniciando serviço");
    log.error("Falha ao ativar processo");

    const std::string esperado =
        "07/03/2024 09:05:03 (Info): Iniciando servi\xc3\xa7o\r\n"
        "07/03/2024 09:05:03 (Erro): Falha ao ativar processo\r\n";
    EXPECT_EQ(lerBytes(FDiretorio / "TrivoLogErrorTransfer_2024_03_07.log"), esperado);
    // The inner log gets the prefixed text through info, errors included, never the time.
    EXPECT_THAT(interno->FRecebidas,
                ::testing::ElementsAre("(Info): Iniciando serviço", "(Erro): Falha ao ativar processo"));
    EXPECT_TRUE(interno->FErros.empty());
}

// A Firebird status vector spans lines: the entry stays one line in the file, its lines
// joined by " - ". Error lines and recovery lines, and only they, also reach stderr (the
// journal under systemd): the journal shows both ends of an outage, not every info line.
TEST_F(TLogFileTest, mensagemDeVariasLinhasViraUmaLinhaEErrosVaoAoStderr)
{
    TLogFile log(nomeLog(), true);
    log.setRelogio([] { return momento(2024, 3, 7, 9, 5, 3); });
    ::unsetenv("JOURNAL_STREAM");
    ::testing::internal::CaptureStderr();
    log.error("Unable to complete network request\n-Failed to establish a connection.\r\n\n-Connection refused\n");
    log.info("linha um\rlinha dois");
    log.recuperacao("Processo do banco Loja B ativo novamente");
    const std::string erroPadrao = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(lerBytes(FDiretorio / "TrivoLogErrorTransfer_2024_03_07.log"),
              "07/03/2024 09:05:03 (Erro): Unable to complete network request - Failed to establish a connection. - "
              "Connection refused\r\n"
              "07/03/2024 09:05:03 (Info): linha um - linha dois\r\n"
              "07/03/2024 09:05:03 (Info): Processo do banco Loja B ativo novamente\r\n");
    EXPECT_EQ(erroPadrao, "(Erro): Unable to complete network request - Failed to establish a connection. - "
                          "Connection refused\n"
                          "(Info): Processo do banco Loja B ativo novamente\n");
}

// Texts from a database or a peer may carry control characters: in the file and on stderr
// each one (C0 but tab, DEL, C1 as UTF-8 writes it) shows as \xNN, so that reading the log in
// a terminal cannot move the cursor or recolour the screen; accented letters stay.
TEST_F(TLogFileTest, caracteresDeControleAparecemComoCodigo)
{
    TLogFile log(nomeLog(), true);
    log.setRelogio([] { return momento(2024, 3, 7, 9, 5, 3); });
    ::unsetenv("JOURNAL_STREAM");
    ::testing::internal::CaptureStderr();
    log.error(std::string("campo\x1b[31mvermelho\ttab\x07sino\x7f") + '\0' + "nulo\xc2\x9b" + "csi ação");
    const std::string erroPadrao = ::testing::internal::GetCapturedStderr();

    const std::string esperado = "(Erro): campo\\x1B[31mvermelho\ttab\\x07sino\\x7F\\x00nulo\\xC2\\x9Bcsi a\xc3\xa7\xc3\xa3o";
    EXPECT_EQ(lerBytes(FDiretorio / "TrivoLogErrorTransfer_2024_03_07.log"), "07/03/2024 09:05:03 " + esperado + "\r\n");
    EXPECT_EQ(erroPadrao, esperado + "\n");
}

// A link planted at the day's file name is not followed, and a file that is not the
// process user's own is not written: the line fails (the caller hears of it) and the target
// stays untouched.
TEST_F(TLogFileTest, arquivoQueNaoEDoServicoERecusado)
{
    TLogFile log(nomeLog(), true);
    log.setRelogio([] { return momento(2024, 3, 7, 9, 5, 3); });
    const fs::path arquivo = FDiretorio / "TrivoLogErrorTransfer_2024_03_07.log";
    const fs::path alvo = FDiretorio / "alvo.txt";
    std::ofstream(alvo) << "intacto";
    fs::create_symlink(alvo, arquivo);
    EXPECT_THAT([&] { log.info("linha"); },
                ThrowsMessage<std::runtime_error>(StrEq("Arquivo de log recusado: " + arquivo.string() + " é um link simbólico")));
    EXPECT_EQ(lerBytes(alvo), "intacto");

    fs::remove(arquivo);
    // A FIFO would hold the writer for ever, waiting for a reader.
    ASSERT_EQ(::mkfifo(arquivo.c_str(), 0600), 0);
    EXPECT_THROW(log.info("linha"), std::runtime_error);
    fs::remove(arquivo);
    if (::geteuid() == 0) {  // only root can hand a file to another user
        std::ofstream(arquivo) << "alheio\r\n";
        ASSERT_EQ(::chown(arquivo.c_str(), 65534, 65534), 0);
        EXPECT_THAT([&] { log.info("linha"); },
                    ThrowsMessage<std::runtime_error>(StrEq("Arquivo de log recusado: " + arquivo.string() +
                                                            " não é um arquivo comum do usuário do serviço")));
        EXPECT_EQ(lerBytes(arquivo), "alheio\r\n");
        fs::remove(arquivo);
    }
    log.info("linha");
    EXPECT_EQ(lerBytes(arquivo), "07/03/2024 09:05:03 (Info): linha\r\n");
}

struct TCasoNome {
    const char* arquivo;  // relative to the test directory
    bool incluirDataHora;
    const char* esperado;
};
const TCasoNome cCasosNome[] = {
    {"TrivoLogErrorTransfer.log", true, "TrivoLogErrorTransfer_2024_12_31.log"},
    {"TrivoLogErrorTransfer.log", false, "TrivoLogErrorTransfer.log"},
    {"servico.2.log", true, "servico.2_2024_12_31.log"},  // only the last extension is split off
    {"semExtensao", true, "semExtensao_2024_12_31"},
    {"sub/dir/novo.log", true, "sub/dir/novo_2024_12_31.log"},  // missing parents are created
};

TEST_F(TLogFileTest, nomeDoArquivoLevaODiaQuandoPedido)
{
    for (const TCasoNome& caso : cCasosNome) {
        SCOPED_TRACE(caso.arquivo);
        TLogFile log((FDiretorio / caso.arquivo).string(), caso.incluirDataHora);
        log.setRelogio([] { return momento(2024, 12, 31, 8, 0, 0); });
        log.info("x");
        EXPECT_THAT(lerBytes(FDiretorio / caso.esperado), ::testing::EndsWith("(Info): x\r\n"));
    }
}

TEST_F(TLogFileTest, primeiraLinhaAposMeiaNoiteVaiParaArquivoNovo)
{
    TDateTime agora = momento(2024, 2, 28, 23, 59, 59);
    TLogFile log(nomeLog());
    log.setRelogio([&] { return agora; });
    log.info("antes");
    agora = momento(2024, 2, 29, 0, 0, 0);
    log.info("depois");

    EXPECT_EQ(lerBytes(FDiretorio / "TrivoLogErrorTransfer_2024_02_28.log"), "28/02/2024 23:59:59 (Info): antes\r\n");
    EXPECT_EQ(lerBytes(FDiretorio / "TrivoLogErrorTransfer_2024_02_29.log"), "29/02/2024 00:00:00 (Info): depois\r\n");
}

// The name is formed before the line's time is read: a line crossing midnight keeps the
// old day's file but carries the new day's time.
TEST_F(TLogFileTest, linhaNaViradaDoDiaFicaNoArquivoDoDiaAnterior)
{
    const std::vector<TDateTime> leituras = {momento(2023, 12, 31, 23, 59, 59, 999), momento(2024, 1, 1, 0, 0, 0)};
    std::size_t proxima = 0;
    TLogFile log(nomeLog());
    log.setRelogio([&] { return leituras.at(std::min(proxima++, leituras.size() - 1)); });
    log.info("virada");
    EXPECT_EQ(lerBytes(FDiretorio / "TrivoLogErrorTransfer_2023_12_31.log"), "01/01/2024 00:00:00 (Info): virada\r\n");
    EXPECT_FALSE(fs::exists(FDiretorio / "TrivoLogErrorTransfer_2024_01_01.log"));
}

TEST_F(TLogFileTest, nomeSemDiretorioFalhaNaCriacao)
{
    EXPECT_THAT([] { TLogFile log("TrivoLogErrorTransfer.log"); },
                ThrowsMessage<std::runtime_error>(StrEq("Nome do arquivo de log sem diretório: TrivoLogErrorTransfer.log")));
}

void criarComDia(const fs::path& arquivo, int diasAtras)
{
    std::ofstream(arquivo) << "x";
    fs::last_write_time(arquivo, fs::file_time_type::clock::now() - std::chrono::hours(24 * diasAtras));
}

// Seven matching files of different days: the two oldest days go before the line is
// written, so today's new file makes six; the next line trims back to five. A hand copy
// with another case counts; files that do not match and subdirectories are left alone.
TEST_F(TLogFileTest, podaMantemOsCincoDiasMaisRecentes)
{
    TLogFile log(nomeLog());
    log.setRelogio([] { return momento(2024, 5, 1, 10, 0, 0); });
    const std::string hoje = "TrivoLogErrorTransfer_2024_05_01.log";
    const std::vector<std::string> porIdade = {
        "TrivoLogErrorTransfer_2.log", "TRIVOLOGERRORTRANSFER_COPIA.LOG", "TrivoLogErrorTransfer_4.log",
        "TrivoLogErrorTransfer_5.log", "TrivoLogErrorTransfer_6.log", "TrivoLogErrorTransfer_7.log",
        "TrivoLogErrorTransfer.log"};  // "*" may match nothing: the oldest
    for (std::size_t i = 0; i < porIdade.size(); ++i) criarComDia(FDiretorio / porIdade[i], static_cast<int>(i) + 2);
    criarComDia(FDiretorio / "outro.log", 30);
    criarComDia(FDiretorio / "TrivoLogErrorTransfer_velho.txt", 30);
    fs::create_directory(FDiretorio / "TrivoLogErrorTransfer_dir.log");

    log.info("primeira");
    std::set<std::string> esperado(porIdade.begin(), porIdade.begin() + 5);
    esperado.insert({hoje, "outro.log", "TrivoLogErrorTransfer_velho.txt", "TrivoLogErrorTransfer_dir.log"});
    EXPECT_EQ(nomesEm(FDiretorio), esperado);

    log.info("segunda");
    esperado.erase(porIdade[4]);
    EXPECT_EQ(nomesEm(FDiretorio), esperado);
    EXPECT_THAT(lerBytes(FDiretorio / hoje), ::testing::EndsWith("(Info): segunda\r\n"));
}

// Every failure reaches the caller, the line is lost and the lock is released: the next
// line is written normally once the cause is gone, a directory that was missing included.
TEST_F(TLogFileTest, falhaChegaAoChamadorENaoTravaOLog)
{
    auto interno = std::make_shared<TLogGravador>();
    TLogFile log(nomeLog(), interno, true);
    log.setRelogio([] { return momento(2024, 5, 1, 10, 0, 0); });
    const fs::path arquivo = FDiretorio / "TrivoLogErrorTransfer_2024_05_01.log";

    fs::remove_all(FDiretorio);
    std::ofstream(FDiretorio) << "um arquivo no lugar do diretório";
    EXPECT_THAT([&] { log.info("perdida"); },
                ThrowsMessage<std::runtime_error>(StrEq("Falha ao listar o diretório de log " + FDiretorio.string() +
                                                        "/: Not a directory")));
    fs::remove(FDiretorio);  // the next line creates the directory again

    interno->FFalhar = true;  // fails before the file is opened
    EXPECT_THAT([&] { log.error("perdida"); }, ThrowsMessage<std::runtime_error>(StrEq("inner log falhou")));
    EXPECT_FALSE(fs::exists(arquivo));

    interno->FFalhar = false;
    log.info("gravada");
    EXPECT_EQ(lerBytes(arquivo), "01/05/2024 10:00:00 (Info): gravada\r\n");
}

// Lines from several threads never interleave and none is lost.
TEST_F(TLogFileTest, threadsSimultaneasGravamLinhasCompletas)
{
    constexpr int cThreads = 4;
    constexpr int cLinhas = 300;
    TLogFile log(nomeLog());
    log.setRelogio([] { return momento(2024, 6, 15, 12, 30, 45); });
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < cLinhas; ++i) log.info("thread " + std::to_string(t) + " linha " + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();

    std::istringstream conteudo(lerBytes(FDiretorio / "TrivoLogErrorTransfer_2024_06_15.log"));
    const std::regex formato(R"(15/06/2024 12:30:45 \(Info\): thread (\d) linha (\d+)\r)");
    std::vector<int> proximaPorThread(cThreads, 0);
    std::string linha;
    int total = 0;
    while (std::getline(conteudo, linha)) {
        std::smatch partes;
        ASSERT_TRUE(std::regex_match(linha, partes, formato)) << linha;
        const int t = std::stoi(partes[1]);
        EXPECT_EQ(std::stoi(partes[2]), proximaPorThread.at(t)++);  // each thread's lines in its order
        ++total;
    }
    EXPECT_EQ(total, cThreads * cLinhas);
}

}  // namespace
