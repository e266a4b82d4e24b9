#include "untTrivoMensagem.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <stdexcept>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeySequence>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recursosDialogos.h"
#include "TrivoMensagem.h"

void PrintTo(const QString& texto, std::ostream* saida) { *saida << '"' << texto.toStdString() << '"'; }

using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

constexpr const char* cSemBotao = "Pelo menos um botão tem que ficar ativo!";

// Runs the event loop until the condition holds; the limit only stops a hung test.
bool esperar(const std::function<bool()>& condicao)
{
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condicao()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QPushButton& botao(QWidget& form, const char* nome)
{
    auto* encontrado = form.findChild<QPushButton*>(nome);
    if (!encontrado) throw std::logic_error(nome);
    return *encontrado;
}

// Acts on the dialog that ShowMessage is running modally, from inside its event loop.
void quandoAberto(const std::function<void(TfrmTrivoMensagem&)>& acao)
{
    QTimer::singleShot(0, [acao] {
        ASSERT_NE(frmTrivoMensagem, nullptr);
        ASSERT_TRUE(frmTrivoMensagem->isVisible());
        acao(*frmTrivoMensagem);
    });
}

class TfrmTrivoMensagemTest : public ::testing::Test {
protected:
    QPushButton& btnOK() { return botao(FForm, "btnOK"); }
    QPushButton& btnSim() { return botao(FForm, "btnSim"); }
    QPushButton& btnNao() { return botao(FForm, "btnNao"); }
    QPushButton& btnCancelar() { return botao(FForm, "btnCancelar"); }
    QLabel& lblMensagem() { return *FForm.findChild<QLabel*>("lblMensagem"); }
    QPlainTextEdit& mmoMensagem() { return *FForm.findChild<QPlainTextEdit*>("mmoMensagem"); }

    TfrmTrivoMensagem FForm;
};

struct TCasoLayout {
    TAMenBotoes botoes;
    int esquerdas[4];  // OK, Sim, Não, Cancelar; -1 = hidden
};

// 450 wide, buttons 73 with gaps of 8: the row starts at (450 - T) / 2 and steps T / n.
const TCasoLayout cCasosLayout[] = {
    {{ambOK}, {188, -1, -1, -1}},
    {{ambCancelar}, {-1, -1, -1, 188}},
    {{ambSim, ambNao}, {-1, 148, 225, -1}},
    {{ambOK, ambCancelar}, {148, -1, -1, 225}},
    {{ambOK, ambSim, ambCancelar}, {107, 185, -1, 263}},
    {{ambOK, ambSim, ambNao, ambCancelar}, {67, 146, 225, 304}},
};

void PrintTo(const TAMenBotoes& botoes, std::ostream* saida)
{
    const char* nomes[] = {"OK", "Sim", "Nao", "Cancelar"};
    const char* separador = "";
    *saida << '[';
    for (int i = 0; i < 4; ++i) {
        if (!botoes.contem(TAMenBotao(i))) continue;
        *saida << separador << nomes[i];
        separador = ",";
    }
    *saida << ']';
}

void PrintTo(const TCasoLayout& caso, std::ostream* saida) { PrintTo(caso.botoes, saida); }

class TPosicionarBotoesTest : public TfrmTrivoMensagemTest, public ::testing::WithParamInterface<TCasoLayout> {};

TEST_P(TPosicionarBotoesTest, mostraSoOsBotoesDoConjuntoNaOrdemComPassoTruncado)
{
    FForm.setFormBotoes(GetParam().botoes);
    QPushButton* botoes[] = {&btnOK(), &btnSim(), &btnNao(), &btnCancelar()};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(botoes[i]->objectName().toStdString());
        const int esperada = GetParam().esquerdas[i];
        EXPECT_EQ(botoes[i]->isHidden(), esperada < 0);
        if (esperada >= 0) {
            EXPECT_EQ(botoes[i]->geometry(), QRect(esperada, 2, 73, 21));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conjuntos, TPosicionarBotoesTest, ::testing::ValuesIn(cCasosLayout));

// A negative gap must be stored without a new layout, and used by the next one.
TEST_F(TfrmTrivoMensagemTest, espacamentoNegativoSoValeNoProximoLayout)
{
    FForm.setFormBotoes({ambOK, ambCancelar});
    FForm.setEspacamento(-10);
    EXPECT_EQ(FForm.getEspacamento(), -10);
    EXPECT_EQ(btnOK().x(), 148);
    EXPECT_EQ(btnCancelar().x(), 225);

    FForm.setFormBotoes({ambOK, ambCancelar});  // T = 73 - 10 + 73 = 136: (450 - 136) / 2 = 157, step 68
    EXPECT_EQ(btnOK().x(), 157);
    EXPECT_EQ(btnCancelar().x(), 225);

    FForm.setEspacamento(20);  // zero or more lays out at once: T = 166, (450 - 166) / 2 = 142, step 83
    EXPECT_EQ(btnOK().x(), 142);
    EXPECT_EQ(btnCancelar().x(), 225);
}

TEST_F(TfrmTrivoMensagemTest, conjuntoVazioDeBotoesFalha)
{
    EXPECT_THAT([&] { FForm.setFormBotoes({}); }, ThrowsMessage<std::runtime_error>(StrEq(cSemBotao)));
}

TEST_F(TfrmTrivoMensagemTest, mensagemCurtaFicaEm450por140)
{
    FForm.setMensagem("Registro gravado.");
    FForm.show();
    EXPECT_EQ(FForm.size(), QSize(450, 140));
    EXPECT_TRUE(lblMensagem().isVisible());
    EXPECT_FALSE(mmoMensagem().isVisible());
    EXPECT_EQ(lblMensagem().geometry(), QRect(116, 0, 450 - 116, 140 - 25));
    EXPECT_EQ(btnOK().x(), 188);
}

// The width comes from the widest line in the message's own font, not the form's.
TEST_F(TfrmTrivoMensagemTest, linhaLargaAlargaOFormNaFonteDaMensagem)
{
    QFont fonte = FForm.font();
    fonte.setPixelSize(24);
    FForm.setFonteMensagem(fonte);
    const QString larga(20, QLatin1Char('W'));
    FForm.setMensagem("curta\r\n" + larga + "\r\nfim");
    FForm.show();
    const QFontMetrics metricas(fonte);
    const int largura = metricas.horizontalAdvance(larga) + 116;
    ASSERT_GT(largura, 450);
    ASSERT_LE(largura, int(0.9 * FForm.screen()->availableGeometry().width()));  // below the cap
    EXPECT_EQ(FForm.width(), largura);
    EXPECT_EQ(FForm.height(), std::max(140, 25 + (metricas.height() + 2) * 3));
    EXPECT_EQ(btnOK().x(), (largura - 73) / 2);  // laid out again for the new width
}

// A line longer than the screen once made the dialog wider than the desktop, its end and the
// buttons out of sight: the form stops at 90 % of its screen and the line wraps in the label.
TEST_F(TfrmTrivoMensagemTest, linhaMaiorQueATelaQuebraEmAte90PorCentoDaLargura)
{
    QStringList palavras;
    for (int i = 1; i <= 150; ++i) palavras << QString("palavra%1").arg(i);
    const QString longa = palavras.join(' ');
    FForm.setMensagem("Falha ao gravar:\r\n" + longa);
    FForm.show();
    const int limite = int(0.9 * FForm.screen()->availableGeometry().width());
    ASSERT_GT(QFontMetrics(lblMensagem().font()).horizontalAdvance(longa) + 116, limite);  // really too long
    EXPECT_LE(FForm.width(), limite);
    EXPECT_GT(FForm.width(), limite - 20);  // it did widen up to the cap
    EXPECT_TRUE(lblMensagem().wordWrap());
    EXPECT_TRUE(lblMensagem().isVisible());
    EXPECT_EQ(lblMensagem().geometry().right(), FForm.width() - 1);  // inside the form
    // Wrapped: the label needs several rows at its width, and the form is tall enough for them.
    const int rotulo = lblMensagem().heightForWidth(lblMensagem().width());
    EXPECT_GT(rotulo, 3 * QFontMetrics(lblMensagem().font()).height());
    EXPECT_GE(lblMensagem().height(), rotulo);
    EXPECT_EQ(btnOK().x(), (FForm.width() - 73) / 2);
}

// The scrolling text of a message too tall and too wide keeps within 90 % of the screen too.
TEST_F(TfrmTrivoMensagemTest, mensagemAltaELargaRolaSemPassarDe90PorCento)
{
    QStringList linhas;
    for (int i = 1; i <= 120; ++i) linhas << QString("Linha %1 ").arg(i).repeated(40);
    FForm.setMensagem(linhas.join("\r\n"));
    FForm.show();
    EXPECT_TRUE(mmoMensagem().isVisible());
    EXPECT_LE(FForm.width(), int(0.9 * FForm.screen()->availableGeometry().width()));
    EXPECT_EQ(mmoMensagem().lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

TEST_F(TfrmTrivoMensagemTest, mensagemAltaPassaAoTextoRolavel)
{
    QStringList linhas;
    for (int i = 1; i <= 120; ++i) linhas << QString("Linha %1").arg(i);
    FForm.setMensagem(linhas.join("\r\n"));
    FForm.show();
    const int desktop = FForm.screen()->virtualGeometry().height();
    const int barra = FForm.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &FForm);
    EXPECT_EQ(FForm.height(), int(std::nearbyint(0.7 * desktop)));
    EXPECT_EQ(FForm.width(), 450 + 2 * barra);
    EXPECT_TRUE(mmoMensagem().isVisible());
    EXPECT_FALSE(lblMensagem().isVisible());
    EXPECT_EQ(mmoMensagem().toPlainText(), linhas.join("\n"));
    EXPECT_EQ(btnOK().x(), 188);  // the buttons keep the places of the narrower form
}

struct TCasoFoco {
    TAMenBotoes botoes;
    TAMenBotaoAtivo ativo;
    const char* focado;  // "" = the focus was not moved to the active button
};

const TCasoFoco cCasosFoco[] = {
    {{ambSim, ambNao}, abaNao, "btnNao"},
    {{ambOK, ambCancelar}, abaCancelar, "btnCancelar"},
    {{ambSim, ambNao}, abaOK, ""},  // OK is hidden: it cannot take the focus
};

void PrintTo(const TCasoFoco& caso, std::ostream* saida)
{
    PrintTo(caso.botoes, saida);
    *saida << " ativo " << caso.ativo;
}

class TFocoTest : public TfrmTrivoMensagemTest, public ::testing::WithParamInterface<TCasoFoco> {};

TEST_P(TFocoTest, botaoAtivoRecebeOFocoQuandoPode)
{
    FForm.setFormBotoes(GetParam().botoes);
    FForm.setBAtivo(GetParam().ativo);
    FForm.show();
    const QWidget* focado = FForm.focusWidget();
    if (*GetParam().focado) {
        ASSERT_NE(focado, nullptr);
        EXPECT_EQ(focado->objectName().toStdString(), GetParam().focado);
    } else {
        EXPECT_NE(focado, &btnOK());
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, TFocoTest, ::testing::ValuesIn(cCasosFoco));

// During the lock no button, letter, Enter or close ends the dialog; afterwards the active
// button is enabled and focused, and its letter closes it.
TEST_F(TfrmTrivoMensagemTest, tempoDeLiberacaoRecusaFecharAteOTimer)
{
    FForm.setFormBotoes({ambSim, ambNao});
    FForm.setBAtivo(abaNao);
    FForm.settempoLiberacaoBotoes(500);
    FForm.show();
    for (QPushButton* b : {&btnOK(), &btnSim(), &btnNao(), &btnCancelar()}) EXPECT_FALSE(b->isEnabled());

    QTest::keyClick(&FForm, Qt::Key_S);
    QTest::keyClick(&FForm, Qt::Key_Return);
    EXPECT_FALSE(FForm.close());
    FForm.done(mrYes);
    EXPECT_TRUE(FForm.isVisible());

    ASSERT_TRUE(esperar([&] { return btnNao().isEnabled(); }));
    for (QPushButton* b : {&btnOK(), &btnSim(), &btnNao(), &btnCancelar()}) EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(FForm.focusWidget(), &btnNao());
    QTest::keyClick(&btnNao(), Qt::Key_S);
    EXPECT_FALSE(FForm.isVisible());
    EXPECT_EQ(FForm.result(), mrYes);
}

struct TCasoTecla {
    Qt::Key tecla;
    Qt::KeyboardModifiers modificadores;
    int resultado;  // 0 = the dialog stays open
};

// Every letter acts whichever button is shown (only OK here); the form sees the key before
// the focused button does.
const TCasoTecla cCasosTecla[] = {
    {Qt::Key_O, Qt::NoModifier, mrOk},        {Qt::Key_S, Qt::NoModifier, mrYes},
    {Qt::Key_N, Qt::ShiftModifier, mrNo},     {Qt::Key_C, Qt::NoModifier, mrCancel},
    {Qt::Key_X, Qt::NoModifier, 0},           {Qt::Key_Escape, Qt::NoModifier, 0},
    {Qt::Key_C, Qt::ControlModifier, 0},
};

void PrintTo(const TCasoTecla& caso, std::ostream* saida)
{
    *saida << QKeySequence(int(caso.modificadores) | caso.tecla).toString().toStdString();
}

class TTeclaTest : public TfrmTrivoMensagemTest, public ::testing::WithParamInterface<TCasoTecla> {};

TEST_P(TTeclaTest, letraClicaSeuBotao)
{
    FForm.setFormBotoes({ambOK});
    FForm.show();
    ASSERT_EQ(FForm.focusWidget(), &btnOK());
    QTest::keyClick(&btnOK(), GetParam().tecla, GetParam().modificadores);
    EXPECT_EQ(FForm.isVisible(), GetParam().resultado == 0);
    EXPECT_EQ(FForm.result(), GetParam().resultado);
}

INSTANTIATE_TEST_SUITE_P(Teclas, TTeclaTest, ::testing::ValuesIn(cCasosTecla));

// Ctrl+C copies even from the scrolling text control, which would otherwise copy its selection.
TEST_F(TfrmTrivoMensagemTest, ctrlCCopiaTituloLinhaVaziaEMensagem)
{
    QStringList linhas;
    for (int i = 1; i <= 120; ++i) linhas << QString("Linha %1").arg(i);
    const QString mensagem = linhas.join("\r\n");
    FForm.setWindowTitle("Atenção");
    FForm.setMensagem(mensagem);
    FForm.show();
    QApplication::clipboard()->setText("antes");
    mmoMensagem().setFocus();
    mmoMensagem().selectAll();
    QTest::keyClick(&mmoMensagem(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Atenção\r\n\r\n" + mensagem);
    EXPECT_TRUE(FForm.isVisible());
}

struct TCasoIcone {
    TAMenIcon icone;
    const char* figura;
};

const TCasoIcone cCasosIcone[] = {
    {amiInformacao, "INFORMACAO"},
    {amiQuestao, "QUESTAO"},
    {amiErro, "ERRO"},
    {amiExclamacao, "ALERTA"},
};

void PrintTo(const TCasoIcone& caso, std::ostream* saida) { *saida << caso.figura; }

class TIconeTest : public TfrmTrivoMensagemTest, public ::testing::WithParamInterface<TCasoIcone> {};

TEST_P(TIconeTest, iconeCarregaSuaFigura)
{
    FForm.setIcone(GetParam().icone);
    const QImage& exibida = FForm.getImagemMensagem().getPicture();
    EXPECT_EQ(exibida.size(), QSize(204, 204));
    EXPECT_EQ(exibida, recursosDialogos::figura(GetParam().figura));
}

INSTANTIATE_TEST_SUITE_P(Icones, TIconeTest, ::testing::ValuesIn(cCasosIcone));

// Transparent keys out the colour of the bottom-left pixel, and only that colour.
TEST(TImagemMensagemTest, transparenteOmiteACorDoPixelInferiorEsquerdo)
{
    QImage figura(4, 4, QImage::Format_RGB888);
    figura.fill(Qt::blue);
    figura.setPixelColor(0, 0, Qt::green);
    TImagemMensagem imagem(nullptr);
    imagem.resize(4, 4);
    QPalette paleta = imagem.palette();
    paleta.setColor(QPalette::Window, Qt::white);
    imagem.setPalette(paleta);
    imagem.setPicture(figura);
    for (const bool transparente : {true, false}) {
        SCOPED_TRACE(transparente);
        imagem.setTransparent(transparente);
        const QImage tela = imagem.grab().toImage();
        EXPECT_EQ(tela.pixelColor(0, 0), QColor(Qt::green));
        EXPECT_EQ(tela.pixelColor(3, 3), transparente ? QColor(Qt::white) : QColor(Qt::blue));
    }
}

TEST(TTrivoMensagemTest, showMessageCurtoMostraSoOKCentralizadoEDevolve1)
{
    TTrivoMensagem mensagem;
    mensagem.setBotoes({ambSim, ambNao});
    mensagem.setTipoIcon(amiErro);
    mensagem.setBotaoAtivo(abaNao);
    quandoAberto([](TfrmTrivoMensagem& form) {
        EXPECT_EQ(form.windowTitle(), "Aviso");
        EXPECT_EQ(form.size(), QSize(450, 140));
        EXPECT_FALSE(botao(form, "btnOK").isHidden());
        EXPECT_EQ(botao(form, "btnOK").x(), 188);
        for (const char* nome : {"btnSim", "btnNao", "btnCancelar"}) EXPECT_TRUE(botao(form, nome).isHidden());
        EXPECT_EQ(form.getImagemMensagem().getPicture(), recursosDialogos::figura("INFORMACAO"));
        EXPECT_EQ(form.focusWidget(), &botao(form, "btnOK"));
        botao(form, "btnOK").click();
    });
    EXPECT_EQ(mensagem.ShowMessage("Aviso", "Registro gravado."), mrOk);
    // The overload leaves its values in the component.
    EXPECT_EQ(mensagem.getTitulo(), "Aviso");
    EXPECT_EQ(mensagem.getMensagem(), "Registro gravado.");
    EXPECT_EQ(mensagem.getBotoes(), TAMenBotoes{ambOK});
    EXPECT_EQ(mensagem.getTipoIcon(), amiInformacao);
    EXPECT_EQ(mensagem.getBotaoAtivo(), abaOK);
    EXPECT_EQ(frmTrivoMensagem, nullptr);
}

TEST(TTrivoMensagemTest, showMessageDevolveOResultadoDoBotaoClicado)
{
    struct TCaso {
        const char* botao;
        int resultado;
    };
    for (const TCaso caso : {TCaso{"btnOK", mrOk}, TCaso{"btnSim", mrYes}, TCaso{"btnNao", mrNo},
                             TCaso{"btnCancelar", mrCancel}}) {
        SCOPED_TRACE(caso.botao);
        TTrivoMensagem mensagem;
        quandoAberto([&](TfrmTrivoMensagem& form) { botao(form, caso.botao).click(); });
        EXPECT_EQ(mensagem.ShowMessage("Pergunta", "Continuar?", {ambOK, ambSim, ambNao, ambCancelar}, amiQuestao,
                                       abaCancelar),
                  caso.resultado);
    }
}

// The caller's picture reaches the dialog with the component's own stretch and transparency.
TEST(TTrivoMensagemTest, showMessageCustomMostraOGlyph)
{
    TTrivoMensagem mensagem;
    QImage glyph(10, 10, QImage::Format_ARGB32);
    glyph.fill(Qt::red);
    mensagem.setGlyph(glyph);
    mensagem.setTransparent(false);
    mensagem.setTipoIcon(amiCustom);
    mensagem.setBotoes({ambCancelar});
    mensagem.setBotaoAtivo(abaCancelar);
    quandoAberto([&](TfrmTrivoMensagem& form) {
        const TImagemMensagem& imagem = form.getImagemMensagem();
        EXPECT_EQ(imagem.getPicture(), glyph);
        EXPECT_FALSE(imagem.getStretch());
        EXPECT_FALSE(imagem.getTransparent());
        botao(form, "btnCancelar").click();
    });
    EXPECT_EQ(mensagem.ShowMessage(), mrCancel);
}

TEST(TTrivoMensagemTest, showMessageSemBotaoFalhaEMantemPropriedades)
{
    TTrivoMensagem mensagem;
    mensagem.setTitulo("Título");
    EXPECT_THAT([&] { mensagem.ShowMessage("Erro", "Sem botões", TAMenBotoes{}); },
                ThrowsMessage<std::runtime_error>(StrEq(cSemBotao)));
    EXPECT_EQ(frmTrivoMensagem, nullptr);
    EXPECT_EQ(mensagem.getTitulo(), "Erro");
    EXPECT_TRUE(mensagem.getBotoes().vazio());
    for (const QWidget* janela : QApplication::topLevelWidgets())  // no form left behind
        EXPECT_EQ(qobject_cast<const TfrmTrivoMensagem*>(janela), nullptr);
}

}  // namespace
