#include "untValidaEmails.h"

#include <ostream>
#include <stdexcept>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

void PrintTo(const QString& texto, std::ostream* saida) { *saida << '"' << texto.toStdString() << '"'; }

namespace {

struct TCasoEmail {
    const char* email;
    bool valido;
};

const TCasoEmail cCasosEmail[] = {
    {"joao@trivo.com.br", true},
    {"maria.silva_2-b@empresa.com", true},   // dots, underscores and hyphens in the local part
    {"vendas+nf@empresa.com", true},          // a plus before the first dot of the local part
    {"a-b@sub-dominio.io", true},             // hyphen in the first domain label
    {"NOME@EMPRESA.COM", true},
    {"x@a1.b2.org", true},
    {"nome.sobre+nf@empresa.com", false},    // a plus after a dot of the local part
    {"joao@localhost", false},               // no dot after the at sign
    {"joao@empresa.c", false},               // last label of one letter
    {"joao@empresa.c0m", false},             // digit in the last label
    {"joao@empresa.123", false},
    {"joao@mail.sub-dominio.com", false},    // hyphen in a label after the first
    {"joão@empresa.com", false},             // accented letter
    {"joao@empresa.com.", false},
    {" joao@empresa.com", false},            // no trimming
    {"joao@empresa.com ", false},
    {"joao@empresa.com\n", false},           // "$" alone would accept a final line break
    {"joao@@empresa.com", false},
    {"joao..silva@empresa.com", false},
    {"@empresa.com", false},
    {"", false},
    {"jo\xff@empresa.com", false},           // not UTF-8: invalid, not an error
};

void PrintTo(const TCasoEmail& caso, std::ostream* saida) { *saida << '"' << caso.email << '"'; }

class TValidarEmailTest : public ::testing::TestWithParam<TCasoEmail> {};

TEST_P(TValidarEmailTest, aceitaSoOPadraoDaSuiteNoTextoTodo)
{
    EXPECT_EQ(validarEmail(GetParam().email), GetParam().valido);
}

INSTANTIATE_TEST_SUITE_P(Enderecos, TValidarEmailTest, ::testing::ValuesIn(cCasosEmail));

class TfrmValidaEmailsTest : public ::testing::Test {
protected:
    template <class T> T& controle(const char* nome)
    {
        auto* encontrado = FForm.findChild<T*>(nome);
        if (!encontrado) throw std::logic_error(nome);
        return *encontrado;
    }
    QLineEdit& edtTexto() { return controle<QLineEdit>("edtTexto"); }
    QPushButton& btnAdicionar() { return controle<QPushButton>("btnAdicionar"); }
    QPushButton& btnRemover() { return controle<QPushButton>("btnRemover"); }
    QPushButton& btnConfirmar() { return controle<QPushButton>("btnConfirmar"); }
    QPushButton& btnCancelar() { return controle<QPushButton>("btnCancelar"); }
    QTableView& grdGrade() { return controle<QTableView>("grdGrade"); }
    QString textoStatus() { return controle<QLabel>("pnlStatus").text(); }  // the status bar's panel

    // Types the address and adds it as a user does.
    void adicionar(const QString& email)
    {
        QTest::keyClicks(&edtTexto(), email);
        ASSERT_TRUE(btnAdicionar().isEnabled());
        btnAdicionar().click();
    }

    TfrmValidaEmails FForm;
};

struct TCasoMinimo {
    int minimo;
    const char* texto;
    bool habilitado;
};

const TCasoMinimo cCasosMinimo[] = {
    {0, "", false}, {0, "a", true}, {5, "abcde", false}, {5, "abcdef", true}, {5, "ação@é", true},
};

void PrintTo(const TCasoMinimo& caso, std::ostream* saida)
{
    *saida << caso.minimo << " \"" << caso.texto << '"';
}

class TMinimoTest : public TfrmValidaEmailsTest, public ::testing::WithParamInterface<TCasoMinimo> {};

// The length counts characters: "ação@é" has six, in more bytes than that.
TEST_P(TMinimoTest, adicionarSoComMaisCaracteresQueOMinimo)
{
    FForm.setinMinimoValidacao(GetParam().minimo);
    edtTexto().setText(QString::fromUtf8(GetParam().texto));
    EXPECT_EQ(btnAdicionar().isEnabled(), GetParam().habilitado);
}

INSTANTIATE_TEST_SUITE_P(Minimos, TMinimoTest, ::testing::ValuesIn(cCasosMinimo));

TEST_F(TfrmValidaEmailsTest, comecaComListaFechadaESoCancelarHabilitado)
{
    EXPECT_FALSE(FForm.getcdsTextos().getActive());
    EXPECT_FALSE(btnAdicionar().isEnabled());
    EXPECT_FALSE(btnRemover().isEnabled());
    EXPECT_FALSE(btnConfirmar().isEnabled());
    EXPECT_TRUE(btnCancelar().isEnabled());
    EXPECT_EQ(textoStatus(), "");
    EXPECT_EQ(FForm.Emails(), "");
    EXPECT_EQ(FForm.windowTitle(), "");
}

// Invalid addresses are kept, marked 0; the status and the buttons follow every addition and
// removal, and Emails lists only the valid ones in the order they were added.
TEST_F(TfrmValidaEmailsTest, adicionarERemoverAtualizamListaStatusEEmails)
{
    adicionar("joao@trivo.com.br");
    EXPECT_EQ(edtTexto().text(), "");
    EXPECT_FALSE(btnAdicionar().isEnabled());
    EXPECT_TRUE(btnRemover().isEnabled());
    EXPECT_TRUE(btnConfirmar().isEnabled());
    EXPECT_EQ(textoStatus(), "Válidos: 1 / Inválidos: 0");

    adicionar("joao@localhost");
    adicionar("maria@trivo.com");
    EXPECT_EQ(textoStatus(), "Válidos: 2 / Inválidos: 1");
    EXPECT_EQ(FForm.Emails(), "joao@trivo.com.br;maria@trivo.com");
    EXPECT_EQ(grdGrade().model()->rowCount(), 3);
    EXPECT_EQ(grdGrade().model()->index(1, 0).data().toString(), "joao@localhost");

    TTrivoClientDataSet& lista = FForm.getcdsTextos();
    lista.First();
    EXPECT_EQ(lista.FieldByName("Verificado").getAsInteger(), 1);
    lista.Next();
    EXPECT_EQ(lista.FieldByName("Email").getAsString(), "joao@localhost");
    EXPECT_EQ(lista.FieldByName("Verificado").getAsInteger(), 0);

    grdGrade().setCurrentIndex(grdGrade().model()->index(2, 0));  // the user picks the last entry
    btnRemover().click();  // the current entry goes
    EXPECT_EQ(textoStatus(), "Válidos: 1 / Inválidos: 1");
    EXPECT_EQ(FForm.Emails(), "joao@trivo.com.br");
    EXPECT_EQ(grdGrade().model()->rowCount(), 2);

    btnRemover().click();
    btnRemover().click();
    EXPECT_EQ(textoStatus(), "Nenhum email para verificar.");
    EXPECT_FALSE(btnRemover().isEnabled());
    EXPECT_FALSE(btnConfirmar().isEnabled());
    EXPECT_EQ(FForm.Emails(), "");
}

TEST_F(TfrmValidaEmailsTest, emailsSemValidosEVazioEComEnterAdiciona)
{
    FForm.show();  // the default button answers Enter only on a shown dialog
    QTest::keyClicks(&edtTexto(), "sem arroba");
    QTest::keyClick(&edtTexto(), Qt::Key_Return);  // Adicionar is the default button
    adicionar("joao@empresa.c");
    EXPECT_EQ(FForm.getcdsTextos().RecordCount(), 2);
    EXPECT_EQ(textoStatus(), "Válidos: 0 / Inválidos: 2");
    EXPECT_EQ(FForm.Emails(), "");
}

// Emails walks the whole list but must leave the user's current entry where it was.
TEST_F(TfrmValidaEmailsTest, emailsDevolveAListaAoRegistroCorrente)
{
    for (const char* email : {"a@empresa.com", "b@empresa.com", "c@empresa.com"}) adicionar(email);
    grdGrade().setCurrentIndex(grdGrade().model()->index(1, 0));
    ASSERT_EQ(FForm.getcdsTextos().getRecNo(), 2);
    EXPECT_EQ(FForm.Emails(), "a@empresa.com;b@empresa.com;c@empresa.com");
    EXPECT_EQ(FForm.getcdsTextos().getRecNo(), 2);
    EXPECT_EQ(grdGrade().currentIndex().row(), 1);
    btnRemover().click();
    EXPECT_EQ(FForm.Emails(), "a@empresa.com;c@empresa.com");
}

TEST_F(TfrmValidaEmailsTest, confirmarDevolve1ECancelarDevolve2)
{
    adicionar("joao@trivo.com.br");
    QTimer::singleShot(0, [this] { btnConfirmar().click(); });
    EXPECT_EQ(FForm.exec(), 1);
    EXPECT_EQ(FForm.Emails(), "joao@trivo.com.br");  // the list outlives the dialog's closing

    QTimer::singleShot(0, [this] { btnCancelar().click(); });
    EXPECT_EQ(FForm.exec(), 2);
}

}  // namespace
