/*
 * Builds and runs the message dialog. TImagemMensagem paints the icon or the caller's picture, and
 * TfrmTrivoMensagem places a message area above a button panel of fixed height with up to four
 * buttons. Geometry is set by hand in redimensionar rather than by layouts, and posicionarBotoes
 * centres the visible buttons after each size change. On its first show, FormShow may lock the
 * buttons on a timer, sizes the dialog to the message's longest and wrapped lines, and replaces
 * the label with scrolling read-only text when the dialog would pass a share of the desktop
 * height. Keys from every child are caught, so Ctrl+C copies the message and a button's initial
 * letter closes the dialog.
 */
#include "untTrivoMensagem.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "recursosDialogos.h"

// TReferenciaDialogo in TrivoMensagem.cpp sets this while a dialog is shown; otherwise it is null.
TfrmTrivoMensagem* frmTrivoMensagem = nullptr;

namespace {

constexpr int cTopoBotao = 2;
constexpr int cAlturaBotao = 21;
// The picture fills a 100-pixel square placed 8 pixels in from the form's top-left corner.
constexpr int cLadoImagem = 100;
constexpr int cMargemImagem = 8;
constexpr double cFracaoDesktop = 0.7;  // past this height the message scrolls
constexpr double cFracaoLarguraTela = 0.9;  // never wider than this part of the desktop: lines wrap
constexpr const char* cSemBotao = "Pelo menos um botão tem que ficar ativo!";

// The bottom-left pixel names the transparent colour, as with the suite's bitmaps.
QImage semCorTransparente(const QImage& imagem)
{
    // ARGB32 makes each scanline an array of 32-bit QRgb values, which the loop below overwrites
    // in place.
    QImage resultado = imagem.convertToFormat(QImage::Format_ARGB32);
    // Only the colour bits are compared, so alpha is ignored. Each pixel that matches becomes 0,
    // which is fully transparent.
    const QRgb chave = resultado.pixel(0, resultado.height() - 1) & RGB_MASK;
    for (int y = 0; y < resultado.height(); ++y) {
        auto* linha = reinterpret_cast<QRgb*>(resultado.scanLine(y));
        for (int x = 0; x < resultado.width(); ++x)
            if ((linha[x] & RGB_MASK) == chave) linha[x] = 0;
    }
    return resultado;
}

// The message's lines as a string list splits them: at CR LF, LF or CR, no empty last line.
QStringList dividirLinhas(const QString& texto)
{
    QString normalizado = texto;
    // CR LF is replaced first, because replacing lone CR first would turn each CR LF into two
    // breaks. For example, "a\r\nb\rc\n" becomes "a\nb\nc\n" and splits into a, b and c. Only the
    // one empty piece after the final break is dropped, so "a\n\n" still gives a and an empty
    // line.
    normalizado.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList linhas = normalizado.split(QLatin1Char('\n'));
    if (!linhas.isEmpty() && linhas.last().isEmpty()) linhas.removeLast();
    return linhas;
}

QString nomeFiguraIcone(TAMenIcon icone)
{
    switch (icone) {
    case amiInformacao: return QStringLiteral("INFORMACAO");
    case amiQuestao: return QStringLiteral("QUESTAO");
    case amiErro: return QStringLiteral("ERRO");
    case amiExclamacao: return QStringLiteral("ALERTA");
    case amiCustom: break;
    }
    // amiCustom has no built-in picture; setIcone uses FImagem for it and never asks for this
    // name.
    return {};
}

}  // namespace

TImagemMensagem::TImagemMensagem(QWidget* aPai) : QWidget(aPai) { setObjectName("imgMensagem"); }

void TImagemMensagem::setPicture(const QImage& Value)
{
    // Deep copy, so later changes to the caller's image do not reach what is painted.
    FPicture = Value.copy();
    update();
}

void TImagemMensagem::setStretch(bool Value)
{
    FStretch = Value;
    update();
}

void TImagemMensagem::setTransparent(bool Value)
{
    FTransparent = Value;
    update();
}

void TImagemMensagem::paintEvent(QPaintEvent*)
{
    if (FPicture.isNull()) return;
    // The key colour is applied to a copy on every paint. FPicture keeps its pixels, so turning
    // transparency off needs no reload.
    const QImage figura = FTransparent ? semCorTransparente(FPicture) : FPicture;
    QRect destino(QPoint(0, 0), figura.size());
    // Stretch fills the whole widget, whatever the aspect ratio. Otherwise the picture keeps its
    // size, centred, and is clipped when it is larger than the widget.
    if (FStretch) destino = rect();
    else destino.moveCenter(rect().center());
    QPainter pintor(this);
    pintor.setRenderHint(QPainter::SmoothPixmapTransform);
    pintor.drawImage(destino, figura);
}

TfrmTrivoMensagem::TfrmTrivoMensagem(QWidget* AOwner)
    // Without the close button the window offers no close command: only the buttons end it.
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("frmTrivoMensagem");
    // Children inherit this font unless given their own. setFonteMensagem replaces it for the
    // message label only.
    QFont fonte(QStringLiteral("MS Sans Serif"));
    fonte.setPixelSize(11);
    setFont(fonte);
    FpnlTop.setObjectName("pnlTop");
    FPanel1.setObjectName("Panel1");
    FpnlBotao.setObjectName("pnlBotao");
    FlblMensagem.setObjectName("lblMensagem");
    FlblMensagem.setTextFormat(Qt::PlainText);  // a message is never markup
    FlblMensagem.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FlblMensagem.setWordWrap(true);
    FmmoMensagem.setObjectName("mmoMensagem");
    FmmoMensagem.setFrameShape(QFrame::NoFrame);
    FmmoMensagem.setReadOnly(true);
    // Always shown, so the text area keeps the same width however many lines it holds.
    FmmoMensagem.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FmmoMensagem.setBackgroundVisible(false);
    FmmoMensagem.viewport()->setAutoFillBackground(false);
    FtmrTempo.setObjectName("tmrTempo");
    connect(&FtmrTempo, &QTimer::timeout, this, &TfrmTrivoMensagem::tmrTempoTimer);
    FimgMensagem.setGeometry(cMargemImagem, cMargemImagem, cLadoImagem, cLadoImagem);
    FimgMensagem.setTransparent(true);
    configurarBotao(FbtnOK, "btnOK", "BTN_CERTO", mrOk);
    configurarBotao(FbtnSim, "btnSim", "BTN_CERTO", mrYes);
    configurarBotao(FbtnNao, "btnNao", "BTN_ERRADO", mrNo);
    configurarBotao(FbtnCancelar, "btnCancelar", "BTN_CANCELAR", mrCancel);
    setTabOrder(&FbtnOK, &FbtnSim);
    setTabOrder(&FbtnSim, &FbtnNao);
    setTabOrder(&FbtnNao, &FbtnCancelar);
    // Key preview: the form sees every key before the focused control does.
    for (QWidget* filho : findChildren<QWidget*>()) filho->installEventFilter(this);
    // posicionarBotoes throws on an empty set, so the constructor depends on FFormBotoes starting
    // non-empty. FormShow later grows this initial size to fit the message.
    redimensionar(cLarguraInicial, cAlturaInicial);
    posicionarBotoes();
}

TfrmTrivoMensagem::~TfrmTrivoMensagem() = default;

void TfrmTrivoMensagem::configurarBotao(QPushButton& botao, const char* nome, const char* figura, int resultado)
{
    botao.setObjectName(nome);
    // figura throws when a picture is missing, so the form cannot be built without its button
    // pictures.
    botao.setIcon(QIcon(QPixmap::fromImage(recursosDialogos::figura(figura))));
    botao.setIconSize(QSize(16, 16));
    botao.setGeometry(0, cTopoBotao, cLarguraBotao, cAlturaBotao);
    // Goes through the overridden done, so FormCloseQuery can keep the dialog open.
    connect(&botao, &QPushButton::clicked, this, [this, resultado] { done(resultado); });
}

void TfrmTrivoMensagem::setFormBotoes(TAMenBotoes Value)
{
    // Checked before storing, so a rejected set leaves the previous buttons in place.
    if (Value.vazio()) throw std::runtime_error(cSemBotao);
    FFormBotoes = Value;
    posicionarBotoes();
}

void TfrmTrivoMensagem::setEspacamento(int Value)
{
    FEspacamento = Value;
    if (Value >= 0) posicionarBotoes();
}

void TfrmTrivoMensagem::setIcone(TAMenIcon Value)
{
    FIcone = Value;
    // amiCustom shows whatever setImagem stored last, which is why TTrivoMensagem sets the picture
    // before the icon.
    if (Value == amiCustom) FimgMensagem.setPicture(FImagem);
    else FimgMensagem.setPicture(recursosDialogos::figura(nomeFiguraIcone(Value)));
}

void TfrmTrivoMensagem::setMensagem(const QString& mensagem)
{
    FMensagem = mensagem;
    // The label shows the normalised lines, while FMensagem keeps the text as given; Ctrl+C copies
    // FMensagem.
    FlblMensagem.setText(dividirLinhas(mensagem).join(QLatin1Char('\n')));
}

void TfrmTrivoMensagem::setFonteMensagem(const QFont& fonte) { FlblMensagem.setFont(fonte); }

void TfrmTrivoMensagem::posicionarBotoes()
{
    if (FFormBotoes.vazio()) throw std::runtime_error(cSemBotao);
    const std::array<std::pair<QPushButton*, TAMenBotao>, 4> ordem{
        {{&FbtnOK, ambOK}, {&FbtnSim, ambSim}, {&FbtnNao, ambNao}, {&FbtnCancelar, ambCancelar}}};
    int n = 0;
    int total = 0;
    for (const auto& [botao, tipo] : ordem) {
        botao->setVisible(FFormBotoes.contem(tipo));
        // isHidden is used rather than isVisible because no child counts as visible before the
        // dialog is shown, while a button just set visible is no longer hidden.
        if (botao->isHidden()) continue;
        ++n;
        total += botao->width() + FEspacamento;
    }
    // The empty-set check above keeps n at least 1, so total / n never divides by zero. Example:
    // three buttons 75 wide with spacing 10 give total 3*85-10 = 245. On a form 400 wide, esquerda
    // = 77 and passo = 81, so the buttons start at 77, 158 and 239.
    total -= FEspacamento;
    // Both divisions truncate towards zero, as the suite's integer division does. The client
    // width stands for the outer width: Qt knows a window's frame only once it is mapped, and a
    // layout must not depend on the window manager.
    int esquerda = (width() - total) / 2;
    const int passo = total / n;
    for (const auto& [botao, tipo] : ordem) {
        if (botao->isHidden()) continue;
        botao->move(esquerda, cTopoBotao);
        esquerda += passo;
    }
}

QPushButton& TfrmTrivoMensagem::botaoAtivo()
{
    switch (FBAtivo) {
    case abaOK: return FbtnOK;
    case abaSim: return FbtnSim;
    case abaNao: return FbtnNao;
    case abaCancelar: return FbtnCancelar;
    }
    // Reached only for a value outside the enumeration.
    return FbtnOK;
}

void TfrmTrivoMensagem::focarBotaoAtivo()
{
    QPushButton& botao = botaoAtivo();
    // A hidden or disabled button cannot take focus; tmrTempoTimer calls this again when the lock
    // ends.
    if (botao.isVisible() && botao.isEnabled()) botao.setFocus(Qt::OtherFocusReason);
}

void TfrmTrivoMensagem::done(int resultado)
{
    // Each button click and each letter key ends up here; QDialog::done runs only when
    // FormCloseQuery agrees.
    if (!FormCloseQuery()) return;
    QDialog::done(resultado);
}

void TfrmTrivoMensagem::showEvent(QShowEvent* evento)
{
    QDialog::showEvent(evento);
    // Spontaneous show events come from the window system, for example when the window is
    // restored. FormShow runs only for the show the application itself causes through exec.
    if (!evento->spontaneous()) FormShow();
}

void TfrmTrivoMensagem::FormShow()
{
    FmmoMensagem.setFont(FlblMensagem.font());
    if (FtempoLiberacaoBotoes > 0) {
        habilitarBotoes(false);
        // QTimer takes an int interval, so values above INT32_MAX are clamped instead of wrapping
        // to negative.
        FtmrTempo.setInterval(int(std::min<std::uint32_t>(FtempoLiberacaoBotoes, INT32_MAX)));
        FtmrTempo.start();
    }
    // A custom picture keeps the caller's stretch and transparency; the built-in icons are always
    // stretched and keyed.
    if (FIcone != amiCustom) {
        FimgMensagem.setStretch(true);
        FimgMensagem.setTransparent(true);
    }
    // The desktop offers one bell for every kind of message box.
    QApplication::beep();
    focarBotaoAtivo();
    // The dialog is sized first so usarTextoRolavel can compare the fitted height with its limit.
    // The scrolling text stays hidden unless that check shows it.
    dimensionarParaMensagem();
    FmmoMensagem.hide();
    usarTextoRolavel();
    // Centred on the screen's available area, once the final size is known.
    if (const QScreen* tela = screen()) move(tela->availableGeometry().center() - rect().center());
}

void TfrmTrivoMensagem::dimensionarParaMensagem()
{
    const QStringList linhas = dividirLinhas(FMensagem);
    const QFontMetrics metricas(FlblMensagem.font());
    int maiorLinha = 0;
    for (const QString& linha : linhas) maiorLinha = std::max(maiorLinha, metricas.horizontalAdvance(linha));
    // Example: a longest line of 500 pixels gives 500 + cEsquerdaMensagem, raised to at least
    // cLarguraInicial and cut to at most 90% of the screen's available width.
    const int largura = std::min(std::max(maiorLinha + cEsquerdaMensagem, cLarguraInicial), larguraMaxima());
    // A line wider than the label wraps at its words: it takes as many rows as it shows.
    const QRect areaTexto(0, 0, largura - cEsquerdaMensagem, INT_MAX);
    int linhasVisiveis = 0;
    for (const QString& linha : linhas) {
        const int alturaLinha = metricas.boundingRect(areaTexto, Qt::TextWordWrap, linha).height();
        // The wrapped height is divided by the line spacing and rounded to the nearest whole row,
        // with at least 1 row per line. Example: spacing 13 and height 39 give (39 + 6) / 13 = 3.
        linhasVisiveis += std::max(1, (alturaLinha + metricas.lineSpacing() / 2) / metricas.lineSpacing());
    }
    // Each row counts as the font height plus 2 pixels, not the line spacing used above.
    const int alturaNecessaria = cAlturaPainelBotoes + (metricas.height() + 2) * linhasVisiveis;
    // The height only grows: a short message keeps the current height.
    redimensionar(largura, std::max(height(), alturaNecessaria));
    posicionarBotoes();
}

int TfrmTrivoMensagem::larguraMaxima() const
{
    const QScreen* tela = screen();
    // Without a screen, no width limit applies.
    return tela ? int(cFracaoLarguraTela * tela->availableGeometry().width()) : INT_MAX;
}

void TfrmTrivoMensagem::usarTextoRolavel()
{
    const QScreen* tela = screen();
    if (!tela) return;
    // Half-way values round to even, as the suite's rounding does.
    const int limite = int(std::nearbyint(cFracaoDesktop * tela->virtualGeometry().height()));
    // A dialog no taller than the limit keeps the label; only a taller one switches to scrolling
    // text.
    if (limite >= height()) return;
    const int barra = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    redimensionar(std::min(width() + 2 * barra, larguraMaxima()), limite);  // the buttons keep their places
    FmmoMensagem.setFont(FlblMensagem.font());
    FmmoMensagem.setPlainText(dividirLinhas(FMensagem).join(QLatin1Char('\n')));
    FmmoMensagem.show();
    // The label is hidden so that only the scrolling copy shows; both hold the same normalised
    // text.
    FlblMensagem.hide();
}

void TfrmTrivoMensagem::redimensionar(int largura, int altura)
{
    setFixedSize(largura, altura);  // a dialog border: the user does not resize it
    const int alturaTopo = altura - cAlturaPainelBotoes;
    FpnlTop.setGeometry(0, 0, largura, alturaTopo);
    FPanel1.setGeometry(0, 0, cEsquerdaMensagem, alturaTopo);
    FlblMensagem.setGeometry(cEsquerdaMensagem, 0, largura - cEsquerdaMensagem, alturaTopo);
    // The text area takes exactly the label's place, so switching between them moves nothing else.
    FmmoMensagem.setGeometry(FlblMensagem.geometry());
    FpnlBotao.setGeometry(0, alturaTopo, largura, cAlturaPainelBotoes);
}

void TfrmTrivoMensagem::resizeEvent(QResizeEvent* evento)
{
    QDialog::resizeEvent(evento);
    // Lays out again only when the panels no longer match the size, so the resize that
    // redimensionar causes itself does not repeat the work.
    if (FpnlTop.width() != width() || FpnlTop.height() != height() - cAlturaPainelBotoes)
        redimensionar(width(), height());
}

void TfrmTrivoMensagem::habilitarBotoes(bool habilitar)
{
    for (QPushButton* botao : {&FbtnOK, &FbtnCancelar, &FbtnSim, &FbtnNao}) botao->setEnabled(habilitar);
}

void TfrmTrivoMensagem::tmrTempoTimer()
{
    // Stopped before the buttons are enabled, so the lock ends once per show.
    FtmrTempo.stop();
    habilitarBotoes(true);
    focarBotaoAtivo();
}

bool TfrmTrivoMensagem::eventFilter(QObject* objeto, QEvent* evento)
{
    if (evento->type() == QEvent::KeyPress) {
        const auto& tecla = static_cast<const QKeyEvent&>(*evento);
        // Returning true drops the key before the focused child sees it.
        if (FormKeyDown(tecla) || FormKeyPress(tecla)) return true;
    }
    return QDialog::eventFilter(objeto, evento);
}

void TfrmTrivoMensagem::keyPressEvent(QKeyEvent* evento)
{
    // Keys that reach the dialog itself, when no child has focus, take the same path.
    if (FormKeyDown(*evento) || FormKeyPress(*evento)) return;
    QDialog::keyPressEvent(evento);
}

bool TfrmTrivoMensagem::FormKeyDown(const QKeyEvent& tecla)
{
    // The keypad flag is dropped; Control must be the only other modifier, so Ctrl+Shift+C is not
    // consumed.
    const Qt::KeyboardModifiers modificadores = tecla.modifiers() & ~Qt::KeypadModifier;
    if (modificadores != Qt::ControlModifier || tecla.key() != Qt::Key_C) return false;
    copiarParaAreaDeTransferencia();
    return true;  // consumed, so that no control copies its own selection instead
}

bool TfrmTrivoMensagem::FormKeyPress(const QKeyEvent& tecla)
{
    // Shift is allowed, so O and o both count; keys with Ctrl, Alt or Meta are left to FormKeyDown
    // and the controls.
    if (tecla.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString texto = tecla.text();
    if (texto.size() != 1) return false;
    const char16_t letra = texto.front().unicode();
    // Only ASCII a to z are turned into upper case.
    const char16_t maiuscula = (letra >= u'a' && letra <= u'z') ? char16_t(letra - u'a' + u'A') : letra;
    // A letter clicks its button even when the button is hidden or disabled; during the lock
    // time done() refuses, so the dialog stays open.
    switch (maiuscula) {
    case u'O': done(mrOk); return true;
    case u'S': done(mrYes); return true;
    case u'N': done(mrNo); return true;
    case u'C': done(mrCancel); return true;
    default: return false;
    }
}

void TfrmTrivoMensagem::copiarParaAreaDeTransferencia() const
{
    // Title, a blank line and then the message as it was given, joined with CR LF.
    QApplication::clipboard()->setText(windowTitle() + QStringLiteral("\r\n\r\n") + FMensagem);
}
