#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <initializer_list>

enum TAMenIcon { amiInformacao, amiQuestao, amiErro, amiExclamacao, amiCustom };
enum TAMenBotao { ambOK, ambSim, ambNao, ambCancelar };
enum TAMenBotaoAtivo { abaOK, abaSim, abaNao, abaCancelar };

// The modal results the dialog's buttons give back.
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// A set of buttons in one byte: bit 0 OK, bit 1 Sim, bit 2 Não, bit 3 Cancelar.
class TAMenBotoes {
public:
    constexpr TAMenBotoes() = default;
    constexpr TAMenBotoes(std::initializer_list<TAMenBotao> botoes)
    {
        for (const TAMenBotao botao : botoes) FBits |= bit(botao);
    }
    static constexpr TAMenBotoes deBits(std::uint8_t bits)
    {
        TAMenBotoes botoes;
        botoes.FBits = bits & 0x0F;
        return botoes;
    }
    constexpr bool contem(TAMenBotao botao) const { return (FBits & bit(botao)) != 0; }
    constexpr bool vazio() const { return FBits == 0; }
    constexpr bool operator==(const TAMenBotoes&) const = default;

private:
    static constexpr std::uint8_t bit(TAMenBotao botao) { return std::uint8_t(1u << botao); }
    std::uint8_t FBits = 0;
};

// The suite's message box: holds what to show and shows it in a modal TfrmTrivoMensagem.
// Owned by its parent (or by whoever created it); used on the Qt main thread only.
class TTrivoMensagem : public QObject {
    Q_OBJECT
public:
    explicit TTrivoMensagem(QObject* AOwner = nullptr);

    // Show the dialog modally with the current properties; returns the modal result of the
    // button that closed it (mrOk, mrYes, mrNo, mrCancel). Throws std::runtime_error
    // "Pelo menos um botão tem que ficar ativo!" for an empty button set, or when an icon
    // picture is missing; the component keeps its properties either way.
    int ShowMessage();
    // The overloads store their arguments in the properties (they stay there) and show it.
    int ShowMessage(const QString& stTitulo, const QString& stMensagem);
    int ShowMessage(const QString& stTitulo, const QString& stMensagem, TAMenBotoes Botoes);
    int ShowMessage(const QString& stTitulo, const QString& stMensagem, TAMenBotoes Botoes, TAMenIcon Icone);
    int ShowMessage(const QString& stTitulo, const QString& stMensagem, TAMenBotoes Botoes, TAMenIcon Icone,
                    TAMenBotaoAtivo Ativo);

    const QString& getMensagem() const { return FMensagem; }
    void setMensagem(const QString& Value) { FMensagem = Value; }
    const QString& getTitulo() const { return FTitulo; }
    void setTitulo(const QString& Value) { FTitulo = Value; }
    TAMenBotoes getBotoes() const { return FBotoes; }
    void setBotoes(TAMenBotoes Value) { FBotoes = Value; }
    TAMenIcon getTipoIcon() const { return FTipoIcon; }
    void setTipoIcon(TAMenIcon Value) { FTipoIcon = Value; }
    // The caller's picture for amiCustom; writing keeps a copy.
    const QImage& getGlyph() const { return FGlyph; }
    void setGlyph(const QImage& Value) { FGlyph = Value.copy(); }
    const QColor& getCorFundo() const { return FCorFundo; }
    void setCorFundo(const QColor& Value) { FCorFundo = Value; }
    bool getTransparent() const { return FTransparent; }
    void setTransparent(bool Value) { FTransparent = Value; }
    bool getStretch() const { return FStretch; }
    void setStretch(bool Value) { FStretch = Value; }
    TAMenBotaoAtivo getBotaoAtivo() const { return FBotaoAtivo; }
    void setBotaoAtivo(TAMenBotaoAtivo Value) { FBotaoAtivo = Value; }
    const QFont& getFontMensagem() const { return FFontMensagem; }
    void setFontMensagem(const QFont& Value) { FFontMensagem = Value; }
    // Milliseconds during which the buttons stay disabled after the dialog appears; 0 = none.
    std::uint32_t gettempoLiberacaoBotoes() const { return FtempoLiberacaoBotoes; }
    void settempoLiberacaoBotoes(std::uint32_t Value) { FtempoLiberacaoBotoes = Value; }

private:
    QString FMensagem;
    QString FTitulo;
    TAMenBotoes FBotoes{ambOK};
    TAMenIcon FTipoIcon = amiInformacao;
    QImage FGlyph;
    QColor FCorFundo;
    bool FTransparent = true;
    bool FStretch = false;
    TAMenBotaoAtivo FBotaoAtivo = abaOK;
    QFont FFontMensagem;
    std::uint32_t FtempoLiberacaoBotoes = 0;
};
