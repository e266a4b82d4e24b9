/*
 * Keeps the typed addresses in a client dataset and checks each one as it is stored: every Post
 * runs cdsTextosBeforePost, which writes 1 or 0 into Verificado from validarEmail, and the
 * aggregate AG_CORRETOS sums those marks for the status bar. The grid reads the dataset through
 * TModeloTextos, reloaded by the dataset's data-change handler. Moving the grid's current row
 * moves the dataset's record, and FSincronizandoGrade keeps the two from feeding each other. The
 * after-scroll and after-post handlers enable Remover and Confirmar and refresh the status. Emails
 * walks the list and TRestauraPosicao puts the position back.
 */
#include "untValidaEmails.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QResizeEvent>

#include "datasetUtil.h"
#include "recursosDialogos.h"
#include "TrivoMensagem.h"
#include "untRegex.h"

namespace {

constexpr const char* cPadraoEmail =
    R"(^[_A-Za-z0-9-\+]+(\.[_A-Za-z0-9-]+)*@[A-Za-z0-9-]+(\.[A-Za-z0-9]+)*(\.[A-Za-z]{2,})$)";
constexpr const char* cCampoEmail = "Email";
constexpr const char* cCampoVerificado = "Verificado";
constexpr const char* cCampoCorretos = "AG_CORRETOS";
// Size given to the Email field when it is defined.
constexpr int cTamanhoEmail = 200;
constexpr int cColunaEmail = 0;
constexpr int cColunaVerificado = 1;
// Pixel width of the fixed column that shows the mark.
constexpr int cLarguraVerificado = 61;
constexpr int cAlturaStatus = 20;
// Drawn by TGradeTextos while the grid has no rows.
const QString cSemDados = QStringLiteral("<Sem dados para exibir>");
const QString cNenhumEmail = QStringLiteral("Nenhum email para verificar.");

// Brings the list back to the entry that was current and lets its controls see it again, also
// when the walk failed.
class TRestauraPosicao {
public:
    explicit TRestauraPosicao(TDataSet& aDataSet) : FDataSet(aDataSet)
    {
        // Paired with EnableControls in the destructor, so the walk does not show in the bound
        // controls step by step.
        FDataSet.DisableControls();
        FMarca = FDataSet.GetBookmark();
    }
    ~TRestauraPosicao()
    {
        try {
            // The list may have been closed during the walk, or the marked entry removed; then the
            // list stays where the walk left it.
            if (FDataSet.getActive() && FDataSet.BookmarkValid(FMarca)) FDataSet.GotoBookmark(FMarca);
        } catch (const std::exception&) {  // a destructor must not throw; the position is the lesser loss
        }
        // Freed in every case, also when going back failed.
        FDataSet.FreeBookmark(FMarca);
        FDataSet.EnableControls();
    }
    TRestauraPosicao(const TRestauraPosicao&) = delete;
    TRestauraPosicao& operator=(const TRestauraPosicao&) = delete;

private:
    TDataSet& FDataSet;
    TBookmark FMarca;
};

}  // namespace

bool validarEmail(const std::string& email)
{
    // Only ASCII can match; leaving other bytes out also spares the matcher invalid UTF-8.
    if (std::any_of(email.begin(), email.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return false;
    // Built once, on first use; C++ makes that initialisation thread-safe.
    static const TRegex padrao(cPadraoEmail);
    const auto ocorrencia = padrao.primeiraOcorrencia(email);
    // "$" also matches before a final line break: the match must cover the whole text.
    return ocorrencia && ocorrencia->valor.size() == email.size();
}

// The grid's view of the list: the stored entries, in order. Reloaded whenever the list tells
// its bound controls of a change.
class TModeloTextos : public QAbstractTableModel {
public:
    TModeloTextos(TTrivoClientDataSet& aDataSet, QObject* aPai) : QAbstractTableModel(aPai), FDataSet(aDataSet)
    {
        FMarcas[0] = QIcon(QPixmap::fromImage(recursosDialogos::figura(QStringLiteral("VERIFICADO_SIM"))));
        FMarcas[1] = QIcon(QPixmap::fromImage(recursosDialogos::figura(QStringLiteral("VERIFICADO_NAO"))));
    }

    void recarregar()
    {
        // A reset makes the views drop their rows and selection before the copies change.
        beginResetModel();
        FEmails.clear();
        FVerificados.clear();
        if (FDataSet.getActive()) {
            // Both columns are copied whole in record order, so index i of FEmails and
            // FVerificados is the same entry and grid row i is record i + 1.
            FEmails = FDataSet.valoresColuna(FDataSet.FieldByName(cCampoEmail).getIndiceRegistro());
            FVerificados = FDataSet.valoresColuna(FDataSet.FieldByName(cCampoVerificado).getIndiceRegistro());
        }
        endResetModel();
    }

    int rowCount(const QModelIndex& pai = {}) const override { return pai.isValid() ? 0 : int(FEmails.size()); }
    int columnCount(const QModelIndex& pai = {}) const override { return pai.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex& indice, int papel) const override
    {
        // Rows beyond the copied columns get no data.
        if (!indice.isValid() || indice.row() >= rowCount()) return {};
        const auto linha = std::size_t(indice.row());
        if (indice.column() == cColunaEmail && papel == Qt::DisplayRole)
            return QString::fromStdString(variantToString(FEmails[linha], ""));
        // The mark replaces the value; the items' texts "Sim" and "Não" are not shown.
        if (indice.column() == cColunaVerificado && papel == Qt::DecorationRole)
            return FMarcas[variantToInteger(FVerificados[linha]) == 1 ? 0 : 1];
        return {};
    }

    QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override
    {
        if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole) return {};
        // The mark column has an empty header.
        return secao == cColunaEmail ? QString::fromLatin1(cCampoEmail) : QString();
    }

    Qt::ItemFlags flags(const QModelIndex& indice) const override
    {
        return indice.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    TTrivoClientDataSet& FDataSet;
    std::vector<TVariant> FEmails;
    std::vector<TVariant> FVerificados;
    QIcon FMarcas[2];  // imgVerifica: 0 a valid address, 1 an invalid one
};

void TGradeTextos::paintEvent(QPaintEvent* evento)
{
    QTableView::paintEvent(evento);
    // The placeholder is drawn only when there is no model or no row, centred 8 px below the top
    // of the viewport.
    if (model() && model()->rowCount() > 0) return;
    QPainter pintor(viewport());
    pintor.setPen(palette().color(QPalette::PlaceholderText));
    pintor.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop, cSemDados);
}

TfrmValidaEmails::TfrmValidaEmails(QWidget* AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName("frmValidaEmails");
    QFont fonte(QStringLiteral("MS Sans Serif"));
    fonte.setPixelSize(11);
    setFont(fonte);
    criarCampos();
    // Owned by the unique_ptr, not by Qt. FModelo is declared before the controls, so the grid is
    // destroyed before the model it shows.
    FModelo = std::make_unique<TModeloTextos>(FcdsTextos, nullptr);

    FedtTexto.setObjectName("edtTexto");
    FbtnAdicionar.setObjectName("btnAdicionar");
    FbtnAdicionar.setDefault(true);  // Enter in the text box adds
    FbtnAdicionar.setEnabled(false);
    FbtnRemover.setObjectName("btnRemover");
    FbtnRemover.setEnabled(false);
    // Without auto-default a focused button would become the default and take Enter from
    // Adicionar.
    FbtnRemover.setAutoDefault(false);
    FbtnConfirmar.setObjectName("btnConfirmar");
    FbtnConfirmar.setEnabled(false);
    FbtnConfirmar.setAutoDefault(false);
    FbtnCancelar.setObjectName("btnCancelar");
    FbtnCancelar.setAutoDefault(false);
    FstbBarraStatus.setObjectName("stbBarraStatus");
    FstbBarraStatus.setSizeGripEnabled(false);
    FpnlStatus.setObjectName("pnlStatus");
    FstbBarraStatus.addWidget(&FpnlStatus, 1);
    FstbBarraStatus.lower();  // the buttons, anchored at the bottom, stay on top of it

    FgrdGrade.setObjectName("grdGrade");
    FgrdGrade.setModel(FModelo.get());
    FgrdGrade.setEditTriggers(QAbstractItemView::NoEditTriggers);
    FgrdGrade.setSelectionBehavior(QAbstractItemView::SelectRows);
    FgrdGrade.setSelectionMode(QAbstractItemView::SingleSelection);
    FgrdGrade.setSortingEnabled(false);
    FgrdGrade.verticalHeader()->hide();
    FgrdGrade.horizontalHeader()->setSectionsMovable(false);
    // The address column takes the width the fixed mark column leaves.
    FgrdGrade.horizontalHeader()->setSectionResizeMode(cColunaEmail, QHeaderView::Stretch);
    FgrdGrade.horizontalHeader()->setSectionResizeMode(cColunaVerificado, QHeaderView::Fixed);
    FgrdGrade.horizontalHeader()->resizeSection(cColunaVerificado, cLarguraVerificado);

    setTabOrder(&FedtTexto, &FbtnAdicionar);
    setTabOrder(&FbtnAdicionar, &FbtnRemover);
    setTabOrder(&FbtnRemover, &FgrdGrade);
    setTabOrder(&FgrdGrade, &FbtnConfirmar);
    setTabOrder(&FbtnConfirmar, &FbtnCancelar);

    connect(&FedtTexto, &QLineEdit::textChanged, this, [this] { edtTextoChange(); });
    connect(&FbtnAdicionar, &QPushButton::clicked, this, [this] { btnAdicionarClick(); });
    connect(&FbtnRemover, &QPushButton::clicked, this, [this] { btnRemoverClick(); });
    connect(&FbtnConfirmar, &QPushButton::clicked, this, [this] { done(1); });
    connect(&FbtnCancelar, &QPushButton::clicked, this, [this] { done(2); });
    // Connected after setModel: the selection model exists only once the grid has a model.
    connect(FgrdGrade.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& atual) { gradeMudouLinha(atual.row()); });

    // dispor measures from this size, so at start every offset is zero.
    resize(cLarguraInicial, cAlturaInicial);
    dispor();
}

TfrmValidaEmails::~TfrmValidaEmails()
{
    // The list outlives the controls its handlers touch: silence it first.
    FcdsTextos.setAfterScroll({});
    FcdsTextos.setBeforePost({});
    FcdsTextos.setAfterPost({});
    FcdsTextos.setOnDataChange({});
}

void TfrmValidaEmails::criarCampos()
{
    FcdsTextos.adicionarCampo(cCampoEmail, TFieldType::ftString, cTamanhoEmail);
    // Every Post overwrites this value in cdsTextosBeforePost.
    FcdsTextos.adicionarCampo(cCampoVerificado, TFieldType::ftInteger).setDefaultExpression("0");
    // Since Verificado holds only 0 or 1, the sum is the number of valid entries: marks 1, 0, 1
    // give 2.
    FcdsTextos.adicionarAgregado(cCampoCorretos, "Sum(Verificado)").setActive(true);
    FcdsTextos.setAggregatesActive(true);
    FcdsTextos.setAfterScroll([this](TDataSet&) { cdsTextosAfterScroll(); });
    FcdsTextos.setBeforePost([this](TDataSet&) { cdsTextosBeforePost(); });
    // The entry just stored counts at once in the status and the buttons, rather than only
    // after the current entry moves.
    FcdsTextos.setAfterPost([this](TDataSet&) { cdsTextosAfterScroll(); });
    // Keeps the grid's copies and current row in step with the list after each change.
    FcdsTextos.setOnDataChange([this](TDataSet&) { atualizarGrade(); });
}

void TfrmValidaEmails::edtTextoChange()
{
    // Counted in code points, so a character outside the BMP counts once; with the minimum at 0,
    // one character enables Adicionar.
    const auto caracteres = FedtTexto.text().toUcs4().size();
    FbtnAdicionar.setEnabled(caracteres > FinMinimoValidacao);
}

void TfrmValidaEmails::btnAdicionarClick()
{
    // Slots are the boundary of Qt's event loop, which an exception must not cross: a failure
    // is shown to the user, as the suite's applications do with an event handler's error.
    try {
        // The list is created on the first addition, with the fields defined in criarCampos.
        if (!FcdsTextos.getActive()) FcdsTextos.CreateDataSet();
        FcdsTextos.Append();
        FcdsTextos.FieldByName(cCampoEmail).setAsString(FedtTexto.text().toStdString());
        FcdsTextos.Post();
    } catch (const std::exception& erro) {
        // Drops the pending append so a failed entry does not stay half inserted.
        if (FcdsTextos.getState() == TDataSetState::dsInsert) FcdsTextos.Cancel();
        tratarErro(erro);
        return;
    }
    // Cleared only on success, so a refused text stays for correction.
    FedtTexto.clear();
    if (FedtTexto.isVisible() && FedtTexto.isEnabled()) FedtTexto.setFocus();
}

void TfrmValidaEmails::btnRemoverClick()
{
    try {
        // Removes the current entry, which follows the grid's current row through gradeMudouLinha.
        FcdsTextos.Delete();
    } catch (const std::exception& erro) {
        tratarErro(erro);
    }
}

void TfrmValidaEmails::tratarErro(const std::exception& erro)
{
    TTrivoMensagem mensagem;
    // Shown modally with the dialog's title and the error's text.
    mensagem.ShowMessage(windowTitle(), QString::fromStdString(erro.what()), TAMenBotoes{ambOK}, amiErro);
}

void TfrmValidaEmails::cdsTextosBeforePost()
{
    // Runs before every Post, so Verificado always matches the stored text.
    const bool valido = validarEmail(FcdsTextos.FieldByName(cCampoEmail).getAsString());
    FcdsTextos.FieldByName(cCampoVerificado).setAsInteger(valido ? 1 : 0);
}

void TfrmValidaEmails::cdsTextosAfterScroll()
{
    // Remover and Confirmar go together: both need at least one entry.
    const bool temEntradas = FcdsTextos.RecordCount() > 0;
    FbtnRemover.setEnabled(temEntradas);
    FbtnConfirmar.setEnabled(temEntradas);
    atualizarStatus();
}

void TfrmValidaEmails::atualizarStatus()
{
    // A closed or empty list shows the fixed text instead of counts.
    if (!FcdsTextos.getActive() || FcdsTextos.RecordCount() == 0) {
        FpnlStatus.setText(cNenhumEmail);
        return;
    }
    const TVariant corretos = FcdsTextos.FieldByName(cCampoCorretos).getValue();
    // Example: 5 entries with 3 valid give "Válidos: 3 / Inválidos: 2".
    const int invalidos = FcdsTextos.RecordCount() - variantToInteger(corretos);
    FpnlStatus.setText(QStringLiteral("Válidos: ") + QString::fromStdString(variantToString(corretos, "")) +
                       QStringLiteral(" / Inválidos: ") + QString::number(invalidos));
}

std::string TfrmValidaEmails::Emails()
{
    std::string resultado;
    if (!FcdsTextos.getActive()) return resultado;
    // Restores the position when the function returns, also through an exception.
    const TRestauraPosicao posicao(FcdsTextos);
    for (FcdsTextos.First(); !FcdsTextos.Eof(); FcdsTextos.Next()) {
        if (FcdsTextos.FieldByName(cCampoVerificado).getAsInteger() != 1) continue;
        if (!resultado.empty()) resultado += ';';
        resultado += FcdsTextos.FieldByName(cCampoEmail).getAsString();
    }
    return resultado;
}

void TfrmValidaEmails::atualizarGrade()
{
    // The reset and setCurrentIndex both report a row change; while this flag is set
    // gradeMudouLinha ignores it and does not move the list back.
    FSincronizandoGrade = true;
    FModelo->recarregar();
    // RecNo counts from 1 and grid rows from 0, so record 3 is row 2.
    const int linha = FcdsTextos.getRecNo() - 1;
    if (linha >= 0 && linha < FModelo->rowCount())
        FgrdGrade.setCurrentIndex(FModelo->index(linha, cColunaEmail));
    FSincronizandoGrade = false;
}

void TfrmValidaEmails::gradeMudouLinha(int linha)
{
    // Nothing to do when the row already is the current record.
    if (FSincronizandoGrade || linha < 0 || !FcdsTextos.getActive() || linha + 1 == FcdsTextos.getRecNo()) return;
    try {
        FcdsTextos.setRecNo(linha + 1);
    } catch (const std::exception& erro) {
        tratarErro(erro);
    }
}

void TfrmValidaEmails::resizeEvent(QResizeEvent* evento)
{
    QDialog::resizeEvent(evento);
    dispor();
}

// The anchors of the original layout: what is anchored right or bottom keeps its distance
// from that edge of the client area.
void TfrmValidaEmails::dispor()
{
    // Growth over the initial size: at width 669, dx is 100, so the text box is 498 px wide and
    // Adicionar sits at x 511.
    const int dx = width() - cLarguraInicial;
    const int dy = height() - cAlturaInicial;
    FedtTexto.setGeometry(6, 14, 398 + dx, FedtTexto.sizeHint().height());
    FbtnAdicionar.setGeometry(411 + dx, 8, 75, 25);
    FbtnRemover.setGeometry(495 + dx, 8, 75, 25);
    FgrdGrade.setGeometry(6, 43, 564 + dx, 209 + dy);
    FbtnConfirmar.setGeometry(411 + dx, 262 + dy, 75, 25);
    FbtnCancelar.setGeometry(494 + dx, 262 + dy, 75, 25);
    // The status bar always spans the full width of the bottom 20 px.
    FstbBarraStatus.setGeometry(0, height() - cAlturaStatus, width(), cAlturaStatus);
}
