/*
 * Tests the TXmlUtil helpers on pugixml nodes. On the read side: integers and booleans, ISO-like
 * date-times, hh:nn[:ss] times, and lookup of direct children by exact name. On the write side:
 * fixed text forms that ignore the process locale, empty text, and markup kept as text or CDATA.
 * TDocumento wraps a one-value document so that a missing element and an empty element can be told
 * apart. salvarERelerTexto serializes a document and parses it again, so a write is checked in the
 * form a file would actually hold.
 */
#include "untXmlUtil.h"

#include <clocale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// A document with one element <v> under the root; nullopt leaves <v> out.
class TDocumento {
public:
    // The content is inserted into the XML without escaping, so each case must be well-formed XML
    // text. A parse failure throws, which stops that case instead of letting it read from an empty
    // document.
    explicit TDocumento(const std::optional<std::string>& conteudo)
    {
        // nullopt yields "<r></r>" and an empty string yields "<r><v></v></r>". Tests use this to
        // check a missing element and an empty one separately.
        const std::string xml = "<r>" + (conteudo ? "<v>" + *conteudo + "</v>" : std::string()) + "</r>";
        const pugi::xml_parse_result resultado = FDocumento.load_string(xml.c_str());
        if (!resultado) throw std::runtime_error(resultado.description());
    }
    // document_element is <r>. Nodes returned here are valid only while this TDocumento is alive,
    // because FDocumento owns them.
    pugi::xml_node raiz() const { return FDocumento.document_element(); }

private:
    pugi::xml_document FDocumento;
};

// Saves and parses again, as the file would.
std::string salvarERelerTexto(const pugi::xml_document& documento)
{
    std::ostringstream saida;
    // Saving and loading again runs the text through pugixml's escaping and unescaping. This is
    // what the markup and CDATA checks depend on.
    documento.save(saida);
    pugi::xml_document relido;
    EXPECT_TRUE(relido.load_string(saida.str().c_str()));
    return TXmlUtil::readString(relido.document_element(), "v");
}

struct TCasoInteiro {
    std::optional<std::string> conteudo;
    int inteiro;
    bool booleano;
};

// Only the value 1 reads as true; a sign or surrounding blanks are accepted, but 2, "true" and
// "yes" read as false. Text that is not a number, or is out of 32-bit range, reads as 0 instead of
// throwing. 4294967297 is 2^32 + 1, which truncation to 32 bits would turn into 1.
const TCasoInteiro cCasosInteiro[] = {
    {"-5", -5, false},
    {"1", 1, true},
    {" 1 ", 1, true},
    {"+1", 1, true},
    {"0", 0, false},
    {"2", 2, false},
    {"abc", 0, false},
    {"1a", 0, false},
    {"true", 0, false},
    {"yes", 0, false},
    {"2147483647", 2147483647, false},
    {"-2147483648", -2147483647 - 1, false},
    {"2147483648", 0, false},
    {"4294967297", 0, false},  // must not wrap around to 1
    {"", 0, false},
    {std::nullopt, 0, false},
};

TEST(XmlUtilTest, inteirosEBooleanos)
{
    for (const auto& caso : cCasosInteiro) {
        SCOPED_TRACE(caso.conteudo.value_or("(ausente)"));
        const TDocumento documento(caso.conteudo);
        // Both readers are applied to the same element in each case, so the integer rules and the
        // boolean rules are checked against the same inputs.
        EXPECT_EQ(TXmlUtil::readInteger(documento.raiz(), "v"), caso.inteiro);
        EXPECT_EQ(TXmlUtil::readBoolean(documento.raiz(), "v"), caso.booleano);
    }
}

struct TCasoDataHora {
    std::optional<std::string> conteudo;
    // These are the date and time parts passed to dataHora::encodeDateTime to get the expected
    // value.
    TDataHoraPartes esperado;  // ignored when falha
    bool falha;
};

// A time with no date gets the date 1899-12-30. Without an uppercase T, only the date is read.
// Milliseconds and an offset are dropped. Text that does not start with yyyy-mm-dd reads the same
// as an empty or missing element. Only a date or time that cannot exist throws, such as February
// 29 in 2023, hour 24 or minute 60.
const TCasoDataHora cCasosDataHora[] = {
    {"2023-07-14T09:05:30", {2023, 7, 14, 9, 5, 30}, false},
    {"2023-07-14", {2023, 7, 14}, false},
    {"  2023-07-14T09:05:30\n", {2023, 7, 14, 9, 5, 30}, false},
    {"T09:05:30", {1899, 12, 30, 9, 5, 30}, false},
    {"2023-07-14 09:05:30", {2023, 7, 14}, false},  // no T: the time is not seen
    {"2023-07-14t09:05:30", {2023, 7, 14}, false},
    {"2023-07-14T09:05:30.750-03:00", {2023, 7, 14, 9, 5, 30}, false},
    {"14/07/2023", {}, false},
    {"x2023-07-14", {}, false},
    {"", {}, false},
    {std::nullopt, {}, false},
    {"2023-13-01", {}, true},
    {"2023-02-29", {}, true},
    {"2023-04-31T10:00:00", {}, true},
    {"2023-07-14T24:00:00", {}, true},
    {"2023-07-14T10:60:00", {}, true},
};

TEST(XmlUtilTest, readDataHoraAceitaDataEHoraComTEFalhaNoImpossivel)
{
    for (const auto& caso : cCasosDataHora) {
        SCOPED_TRACE(caso.conteudo.value_or("(ausente)"));
        const TDocumento documento(caso.conteudo);
        if (caso.falha) {
            EXPECT_THROW(TXmlUtil::readDataHora(documento.raiz(), "v"), std::runtime_error);
            continue;
        }
        // An unparsable or missing value is compared with encodeDateTime of empty parts, so these
        // cases do not depend on the number that gives.
        EXPECT_DOUBLE_EQ(TXmlUtil::readDataHora(documento.raiz(), "v"), dataHora::encodeDateTime(caso.esperado));
    }
}

TEST(XmlUtilTest, readDataHoraDeSoHoraEAFracaoDoDia)
{
    const TDocumento documento(std::string("T09:05:30"));
    // 09:05:30 is 32730 seconds, and 32730 / 86400 = 0.3788194, the fraction of a day read back
    // with no date part.
    EXPECT_NEAR(TXmlUtil::readDataHora(documento.raiz(), "v"), 0.378819, 1e-6);
}

struct TCasoHora {
    std::optional<std::string> conteudo;
    const char* esperado;  // nullptr: a conversion error
};

// Blanks are trimmed and a one-digit hour is accepted. An empty or missing element reads as
// midnight. Only two or three parts are allowed, and 24:00:00, minute 60 and a negative hour all
// throw.
const TCasoHora cCasosHora[] = {
    {"07:30", "07:30:00"},  {"07:30:15", "07:30:15"}, {" 7:30 ", "07:30:00"}, {"23:59:59", "23:59:59"},
    {"", "00:00:00"},       {std::nullopt, "00:00:00"}, {"25:00", nullptr},   {"24:00:00", nullptr},
    {"12:60", nullptr},     {"abc", nullptr},          {"12", nullptr},       {"12:00:00:00", nullptr},
    {"-1:00", nullptr},
};

TEST(XmlUtilTest, readHoraAceitaHhNnEHhNnSs)
{
    for (const auto& caso : cCasosHora) {
        SCOPED_TRACE(caso.conteudo.value_or("(ausente)"));
        const TDocumento documento(caso.conteudo);
        if (caso.esperado == nullptr) {
            EXPECT_THROW(TXmlUtil::readHora(documento.raiz(), "v"), std::runtime_error);
            continue;
        }
        EXPECT_EQ(dataHora::formatarHora(TXmlUtil::readHora(documento.raiz(), "v")), caso.esperado);
    }
}

TEST(XmlUtilTest, mensagemDeHoraInvalidaMostraOTexto)
{
    const TDocumento documento(std::string("abc"));
    // The error message must contain the offending text, so a bad value in a file can be found.
    EXPECT_THAT([&] { TXmlUtil::readHora(documento.raiz(), "v"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("abc")));
}

// The fixed forms must not follow the process's locale (decimal comma, other time formats).
TEST(XmlUtilTest, formasEscritasSaoFixas)
{
    // The current locale name is saved so it can be restored. setlocale with an empty name
    // switches to the environment's locale, which may use a decimal comma or other date forms that
    // the writers must ignore.
    const char* localeAnterior = std::setlocale(LC_ALL, nullptr);
    const std::string restaurar = localeAnterior ? localeAnterior : "C";
    std::setlocale(LC_ALL, "");  // whatever the machine has
    pugi::xml_document documento;
    pugi::xml_node raiz = documento.append_child("r");
    const double dia = dataHora::encodeDate(2023, 7, 14);
    // Milliseconds are truncated, not rounded: 30.750 s is written as 30. A date with any time
    // part, even 1 ms, uses the T form, while a whole day writes the date only. THora keeps only
    // the fraction of the day, so 3.75 is written as 18:00:00, and true and false are written as 1
    // and 0.
    const struct {
        pugi::xml_node no;
        const char* texto;
    } casos[] = {
        {TXmlUtil::write(raiz, "a", dia), "2023-07-14"},
        {TXmlUtil::write(raiz, "b", dia + dataHora::encodeTime(9, 5, 30, 750)), "2023-07-14T09:05:30"},
        {TXmlUtil::write(raiz, "c", dia + dataHora::encodeTime(0, 0, 0, 1)), "2023-07-14T00:00:00"},
        {TXmlUtil::write(raiz, "d", THora{0.5}), "12:00:00"},
        {TXmlUtil::write(raiz, "e", THora{3.75}), "18:00:00"},
        {TXmlUtil::write(raiz, "f", THora{dataHora::encodeTime(23, 59, 59, 400)}), "23:59:59"},
        {TXmlUtil::write(raiz, "g", true), "1"},
        {TXmlUtil::write(raiz, "h", false), "0"},
        {TXmlUtil::write(raiz, "i", 0), "0"},
        {TXmlUtil::write(raiz, "j", -1234567), "-1234567"},
        {TXmlUtil::write(raiz, "k", "texto"), "texto"},
    };
    // The locale is restored before the checks, so a failed expectation does not leave the process
    // in the machine's locale.
    std::setlocale(LC_ALL, restaurar.c_str());
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.no.name());
        EXPECT_STREQ(caso.no.child_value(), caso.texto);
    }
    // Each write appends at the end, in call order.
    EXPECT_STREQ(raiz.first_child().name(), "a");
    EXPECT_STREQ(raiz.last_child().name(), "k");
}

TEST(XmlUtilTest, textoVazioEscreveElementoSemTexto)
{
    pugi::xml_document documento;
    // An empty string creates the element with no child text node at all, and saving then
    // rereading it still reads as "".
    const pugi::xml_node elemento = TXmlUtil::write(documento.append_child("r"), "v", std::string());
    EXPECT_TRUE(elemento.first_child().empty());
    EXPECT_EQ(salvarERelerTexto(documento), "");
}

// Markup in a value must come back unchanged, written as text or as CDATA (also "]]>").
TEST(XmlUtilTest, marcacaoVoltaIntactaComoTextoOuCData)
{
    // The value has every XML-special character and also "]]>", which a single CDATA section
    // cannot hold, so writeCData must split or escape it for the value to come back whole.
    const std::string valor = "a < b && c > d \"e\" 'f' ]]> fim";
    for (const bool cdata : {false, true}) {
        SCOPED_TRACE(cdata);
        pugi::xml_document documento;
        pugi::xml_node raiz = documento.append_child("r");
        if (cdata) {
            const pugi::xml_node elemento = TXmlUtil::writeCData(raiz, "v", valor);
            // This checks that writeCData really produces a CDATA node and not escaped text.
            EXPECT_EQ(elemento.first_child().type(), pugi::node_cdata);
        } else {
            TXmlUtil::write(raiz, "v", valor);
        }
        EXPECT_EQ(salvarERelerTexto(documento), valor);
    }
}

TEST(XmlUtilTest, leituraPorNomeOlhaSoOsFilhosDiretosComNomeExato)
{
    pugi::xml_document documento;
    // The <v> inside <a> is not a direct child and <V> differs in case, so the first direct <v>,
    // holding 3, is read, and the later <v> holding 4 is ignored.
    ASSERT_TRUE(documento.load_string("<r><a><v>1</v></a><V>2</V><v>3</v><v>4</v></r>"));
    EXPECT_EQ(TXmlUtil::readInteger(documento.document_element(), "v"), 3);
    EXPECT_EQ(TXmlUtil::readString(documento.document_element(), "a"), "1");  // the text content below it
    // A null node reads as an empty string instead of failing.
    EXPECT_EQ(TXmlUtil::readString(pugi::xml_node(), "v"), "");
}

}  // namespace
