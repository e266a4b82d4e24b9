// Shows one of the suite's dialogs from the command line, so that a person can look at it.
// The exit code is the dialog's modal result (1 OK/Confirmar, 2 Cancelar, 6 Sim, 7 Não).
//
//   dialogo mensagem [--titulo T] [--mensagem M] [--botoes ok,sim,nao,cancelar]
//                    [--icone informacao|questao|erro|alerta] [--ativo ok|sim|nao|cancelar]
//                    [--tempo ms] [--captura arquivo.png]
//   dialogo emails [--minimo N] [--adicionar endereco]... [--captura arquivo.png]
//
// In the message, the two characters \n stand for a line break. emails prints the valid
// addresses (Emails) after Confirmar. --captura saves a picture of the dialog once it is on the
// screen and closes it (exit code 0).
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "TrivoMensagem.h"
#include "untTrivoMensagem.h"
#include "untValidaEmails.h"

namespace {

constexpr int cEsperaCapturaMs = 700;  // time for the X server to map and paint the window

template <class T> T procurar(const std::map<QString, T>& nomes, const QString& nome, const char* opcao)
{
    const auto encontrado = nomes.find(nome.toLower());
    if (encontrado == nomes.end())
        throw std::invalid_argument(QString("valor inválido para --%1: %2").arg(opcao, nome).toStdString());
    return encontrado->second;
}

TAMenBotoes lerBotoes(const QString& lista)
{
    static const std::map<QString, TAMenBotao> nomes{
        {"ok", ambOK}, {"sim", ambSim}, {"nao", ambNao}, {"cancelar", ambCancelar}};
    std::uint8_t bits = 0;
    for (const QString& nome : lista.split(',', Qt::SkipEmptyParts))
        bits |= std::uint8_t(1u << procurar(nomes, nome.trimmed(), "botoes"));
    return TAMenBotoes::deBits(bits);
}

// Saves a picture of the dialog once it is on the screen, then ends every event loop.
void agendarCaptura(const QString& arquivo, const std::function<QWidget*()>& janela)
{
    if (arquivo.isEmpty()) return;
    QTimer::singleShot(cEsperaCapturaMs, [arquivo, janela] {
        QWidget* alvo = janela();
        if (!alvo || !alvo->screen()->grabWindow(alvo->winId()).save(arquivo, "PNG"))
            std::fprintf(stderr, "Falha ao gravar %s\n", qPrintable(arquivo));
        QCoreApplication::exit(0);
    });
}

int mostrarMensagem(const QCommandLineParser& opcoes)
{
    static const std::map<QString, TAMenIcon> icones{
        {"informacao", amiInformacao}, {"questao", amiQuestao}, {"erro", amiErro}, {"alerta", amiExclamacao}};
    static const std::map<QString, TAMenBotaoAtivo> ativos{
        {"ok", abaOK}, {"sim", abaSim}, {"nao", abaNao}, {"cancelar", abaCancelar}};
    TTrivoMensagem mensagem;
    mensagem.setTitulo(opcoes.value("titulo"));
    mensagem.setMensagem(opcoes.value("mensagem").replace("\\n", "\r\n"));
    mensagem.setBotoes(lerBotoes(opcoes.value("botoes")));
    mensagem.setTipoIcon(procurar(icones, opcoes.value("icone"), "icone"));
    mensagem.setBotaoAtivo(procurar(ativos, opcoes.value("ativo"), "ativo"));
    mensagem.settempoLiberacaoBotoes(opcoes.value("tempo").toUInt());
    agendarCaptura(opcoes.value("captura"), [] { return frmTrivoMensagem; });
    return mensagem.ShowMessage();
}

int mostrarEmails(const QCommandLineParser& opcoes)
{
    TfrmValidaEmails form;
    form.setinMinimoValidacao(opcoes.value("minimo").toInt());
    // Fills the list as a user would: type, then Adicionar.
    for (const QString& email : opcoes.values("adicionar")) {
        auto* texto = form.findChild<QLineEdit*>("edtTexto");
        auto* adicionar = form.findChild<QPushButton*>("btnAdicionar");
        texto->setText(email);
        adicionar->click();
    }
    agendarCaptura(opcoes.value("captura"), [&form] { return &form; });
    const int resultado = form.exec();
    if (resultado == 1) std::printf("%s\n", form.Emails().c_str());
    return resultado;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    QCommandLineParser opcoes;
    opcoes.setApplicationDescription("Mostra um diálogo da suíte; o código de saída é o resultado modal.");
    opcoes.addHelpOption();
    opcoes.addPositionalArgument("dialogo", "mensagem ou emails");
    opcoes.addOptions({
        {"titulo", "Título da janela.", "texto"},
        {"mensagem", "Mensagem (\\n quebra a linha).", "texto"},
        {"botoes", "Botões: ok,sim,nao,cancelar.", "lista", "ok"},
        {"icone", "informacao, questao, erro ou alerta.", "icone", "informacao"},
        {"ativo", "Botão com o foco: ok, sim, nao ou cancelar.", "botao", "ok"},
        {"tempo", "Milissegundos com os botões travados.", "ms", "0"},
        {"minimo", "Caracteres que o texto precisa exceder para Adicionar.", "n", "0"},
        {"adicionar", "Endereço já incluído na lista (repetível).", "email"},
        {"captura", "Grava a imagem do diálogo neste PNG e fecha.", "arquivo"},
    });
    opcoes.process(aplicacao);
    const QStringList posicionais = opcoes.positionalArguments();
    const QString dialogo = posicionais.isEmpty() ? QString() : posicionais.first();
    try {
        if (dialogo == "mensagem") return mostrarMensagem(opcoes);
        if (dialogo == "emails") return mostrarEmails(opcoes);
        std::fprintf(stderr, "%s\n", qPrintable(opcoes.helpText()));
    } catch (const std::exception& erro) {
        std::fprintf(stderr, "%s\n", erro.what());
    }
    return 255;
}
