/*
 * Shows the component's stored properties in a modal TfrmTrivoMensagem created on the stack, and
 * returns what exec returns. The overloads with arguments all pass through the five-argument one,
 * which writes each argument into the properties and then calls the parameterless ShowMessage, so
 * those values stay set for later calls. While the form exists, the global frmTrivoMensagem points
 * to it, and the guard clears it on every way out, thrown exceptions included.
 */
#include "TrivoMensagem.h"

#include <QApplication>
#include <QPalette>

#include "untTrivoMensagem.h"

namespace {

// frmTrivoMensagem names the dialog only while it exists, also when showing it fails.
class TReferenciaDialogo {
public:
    explicit TReferenciaDialogo(TfrmTrivoMensagem& aForm) { frmTrivoMensagem = &aForm; }
    ~TReferenciaDialogo() { frmTrivoMensagem = nullptr; }
    TReferenciaDialogo(const TReferenciaDialogo&) = delete;
    TReferenciaDialogo& operator=(const TReferenciaDialogo&) = delete;
};

}  // namespace

TTrivoMensagem::TTrivoMensagem(QObject* AOwner)
    : QObject(AOwner), FCorFundo(QApplication::palette().color(QPalette::Button))
{
}

int TTrivoMensagem::ShowMessage()
{
    TfrmTrivoMensagem form;
    // Declared after form, so it is destroyed before form and frmTrivoMensagem never names a
    // destroyed dialog, even when a setter below throws.
    const TReferenciaDialogo referencia(form);
    form.setWindowTitle(FTitulo);
    form.setMensagem(FMensagem);
    form.setFonteMensagem(FFontMensagem);
    QPalette paleta = form.palette();
    paleta.setColor(QPalette::Window, FCorFundo);
    form.setPalette(paleta);
    form.setAutoFillBackground(true);
    // Throws for an empty button set, so exec is never reached and no dialog appears.
    form.setFormBotoes(FBotoes);
    form.getImagemMensagem().setStretch(FStretch);
    form.getImagemMensagem().setTransparent(FTransparent);
    form.setBAtivo(FBotaoAtivo);
    form.setImagem(FGlyph);
    form.setIcone(FTipoIcon);  // after Imagem: amiCustom shows the picture already in place
    form.settempoLiberacaoBotoes(FtempoLiberacaoBotoes);
    return form.exec();
}

int TTrivoMensagem::ShowMessage(const QString& stTitulo, const QString& stMensagem)
{
    return ShowMessage(stTitulo, stMensagem, TAMenBotoes{ambOK}, amiInformacao, abaOK);
}

int TTrivoMensagem::ShowMessage(const QString& stTitulo, const QString& stMensagem, TAMenBotoes Botoes)
{
    return ShowMessage(stTitulo, stMensagem, Botoes, amiInformacao, abaOK);
}

int TTrivoMensagem::ShowMessage(const QString& stTitulo, const QString& stMensagem, TAMenBotoes Botoes,
                                TAMenIcon Icone)
{
    return ShowMessage(stTitulo, stMensagem, Botoes, Icone, abaOK);
}

int TTrivoMensagem::ShowMessage(const QString& stTitulo, const QString& stMensagem, TAMenBotoes Botoes,
                                TAMenIcon Icone, TAMenBotaoAtivo Ativo)
{
    setTitulo(stTitulo);
    setMensagem(stMensagem);
    setBotoes(Botoes);
    setTipoIcon(Icone);
    setBotaoAtivo(Ativo);
    return ShowMessage();
}
