#pragma once

#include "TrivoMensagem.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdint>


// The picture area of the message dialog: shows its picture centred, or scaled to the whole
// area with Stretch; with Transparent the colour of the picture's bottom-left pixel is not drawn.
class TImagemMensagem : public QWidget {
    Q_OBJECT
public:
    explicit TImagemMensagem(QWidget* aPai);

    const QImage& getPicture() const { return FPicture; }
    void setPicture(const QImage& Value);
    bool getStretch() const { return FStretch; }
    void setStretch(bool Value);
    bool getTransparent() const { return FTransparent; }
    void setTransparent(bool Value);

protected:
    void paintEvent(QPaintEvent* evento) override;

private:
    QImage FPicture;
    bool FStretch = false;
    bool FTransparent = false;
};

// The modal form of TTrivoMensagem. Created, shown and destroyed by TTrivoMensagem::ShowMessage
// on the Qt main thread. Its controls carry their names as object names (btnOK, lblMensagem,
// mmoMensagem, tmrTempo, ...). Sizes are pixels at 96 dots per inch.
class TfrmTrivoMensagem : public QDialog {
    Q_OBJECT
public:
    static constexpr int cLarguraInicial = 450;
    static constexpr int cAlturaInicial = 140;
    static constexpr int cAlturaPainelBotoes = 25;
    static constexpr int cEsquerdaMensagem = 116;  // the picture column
    static constexpr int cLarguraBotao = 73;

    explicit TfrmTrivoMensagem(QWidget* AOwner = nullptr);
    ~TfrmTrivoMensagem() override;

    TAMenBotoes getFormBotoes() const { return FFormBotoes; }
    // Stores the set and lays the buttons out; throws for an empty set (see posicionarBotoes).
    void setFormBotoes(TAMenBotoes Value);
    int getEspacamento() const { return FEspacamento; }
    // A negative gap is stored without a new layout; the next layout uses it.
    void setEspacamento(int Value);
    TAMenIcon getIcone() const { return FIcone; }
    // Stores the icon and loads its picture into the image (amiCustom: a copy of Imagem).
    // Throws std::runtime_error when the program lacks the icon's picture.
    void setIcone(TAMenIcon Value);
    const QImage& getImagem() const { return FImagem; }
    void setImagem(const QImage& Value) { FImagem = Value.copy(); }
    TAMenBotaoAtivo getBAtivo() const { return FBAtivo; }
    void setBAtivo(TAMenBotaoAtivo Value) { FBAtivo = Value; }
    std::uint32_t gettempoLiberacaoBotoes() const { return FtempoLiberacaoBotoes; }
    void settempoLiberacaoBotoes(std::uint32_t Value) { FtempoLiberacaoBotoes = Value; }

    void setMensagem(const QString& mensagem);
    void setFonteMensagem(const QFont& fonte);
    TImagemMensagem& getImagemMensagem() { return FimgMensagem; }

    // Shows the buttons of FormBotoes in the order OK, Sim, Não, Cancelar, centred by the
    // suite's integer arithmetic. Throws "Pelo menos um botão tem que ficar ativo!" for none.
    void posicionarBotoes();
    // Focuses the active button when it is shown and enabled; otherwise leaves the focus.
    void focarBotaoAtivo();

    // While the lock timer runs the dialog refuses every way of closing.
    void done(int resultado) override;
    // The dialog has no cancel key or close command: only its buttons end it.
    void reject() override {}

protected:
    void showEvent(QShowEvent* evento) override;
    void resizeEvent(QResizeEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void FormShow();
    void dimensionarParaMensagem();
    // 90 % of the available width of the dialog's screen (no screen: no limit).
    int larguraMaxima() const;
    void usarTextoRolavel();
    void tmrTempoTimer();
    bool FormCloseQuery() const { return !FtmrTempo.isActive(); }
    bool FormKeyDown(const QKeyEvent& tecla);
    bool FormKeyPress(const QKeyEvent& tecla);
    void copiarParaAreaDeTransferencia() const;
    void habilitarBotoes(bool habilitar);
    void redimensionar(int largura, int altura);
    void configurarBotao(QPushButton& botao, const char* nome, const char* figura, int resultado);
    QPushButton& botaoAtivo();

    TAMenBotoes FFormBotoes{ambOK};
    int FEspacamento = 8;
    TAMenIcon FIcone = amiInformacao;
    QImage FImagem;
    TAMenBotaoAtivo FBAtivo = abaOK;
    std::uint32_t FtempoLiberacaoBotoes = 0;
    QString FMensagem;

    // The form owns its controls; each is declared after its parent, so it goes first.
    QWidget FpnlTop{this};
    QWidget FPanel1{&FpnlTop};
    TImagemMensagem FimgMensagem{&FPanel1};
    QLabel FlblMensagem{&FpnlTop};
    QPlainTextEdit FmmoMensagem{&FpnlTop};
    QWidget FpnlBotao{this};
    QPushButton FbtnOK{QStringLiteral("&OK"), &FpnlBotao};
    QPushButton FbtnSim{QStringLiteral("&Sim"), &FpnlBotao};
    QPushButton FbtnNao{QStringLiteral("&Não"), &FpnlBotao};
    QPushButton FbtnCancelar{QStringLiteral("&Cancelar"), &FpnlBotao};
    QTimer FtmrTempo;
};

// The dialog that TTrivoMensagem::ShowMessage is showing, or null. Main thread only.
extern TfrmTrivoMensagem* frmTrivoMensagem;
