#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>

#include <cstdint>
#include <memory>
#include <string>

#include "TrivoDataSet.h"

// True when the whole text (UTF-8) is an address of the suite's pattern: a local part of
// letters, digits, "_", "-", "+" with dot-separated groups of letters, digits, "_", "-"; "@";
// a domain label of letters, digits, "-", dot-separated labels of letters and digits, and a
// final label of two or more letters. Nothing else anywhere, not even a trailing line break.
// Thread-safe.
bool validarEmail(const std::string& email);

class TModeloTextos;

// The list's grid: read only, one row per stored entry; says "<Sem dados para exibir>" when
// there is none.
class TGradeTextos : public QTableView {
public:
    using QTableView::QTableView;

protected:
    void paintEvent(QPaintEvent* evento) override;
};

// The suite's dialog for entering a list of e-mail addresses. Each address is checked when it
// is stored and marked valid or invalid; the caller reads the valid ones from Emails after
// Confirmar (modal result 1; Cancelar gives 2). Lives on the Qt main thread; the service
// creates one hidden and never shows it. Controls carry their names as object names
// (edtTexto, btnAdicionar, btnRemover, grdGrade, btnConfirmar, btnCancelar, stbBarraStatus).
class TfrmValidaEmails : public QDialog {
    Q_OBJECT
public:
    static constexpr int cLarguraInicial = 569;
    static constexpr int cAlturaInicial = 300;

    explicit TfrmValidaEmails(QWidget* AOwner = nullptr);
    ~TfrmValidaEmails() override;

    // The typed text can be added only when it has more characters than this; 0 at creation.
    // Takes effect at the next change of the text.
    std::int32_t getinMinimoValidacao() const { return FinMinimoValidacao; }
    void setinMinimoValidacao(std::int32_t Value) { FinMinimoValidacao = Value; }

    // The valid addresses in the order they were added, joined by ";"; empty before the first
    // addition. Leaves the list on the entry that was current.
    std::string Emails();

    // The list: fields Email, Verificado (1 valid, 0 invalid) and the aggregate AG_CORRETOS.
    // Closed until the first addition.
    TTrivoClientDataSet& getcdsTextos() { return FcdsTextos; }

    void reject() override { done(2); }  // closing the window is Cancelar

protected:
    void resizeEvent(QResizeEvent* evento) override;

private:
    void criarCampos();
    void edtTextoChange();
    void btnAdicionarClick();
    void btnRemoverClick();
    void cdsTextosAfterScroll();
    void cdsTextosBeforePost();
    void atualizarStatus();
    void atualizarGrade();
    void gradeMudouLinha(int linha);
    void dispor();
    void tratarErro(const std::exception& erro);

    std::int32_t FinMinimoValidacao = 0;
    TTrivoClientDataSet FcdsTextos;
    std::unique_ptr<TModeloTextos> FModelo;
    bool FSincronizandoGrade = false;

    // The form owns its controls; each is declared after its parent, so it goes first.
    QLineEdit FedtTexto{this};
    QPushButton FbtnAdicionar{QStringLiteral("Adicionar"), this};
    QPushButton FbtnRemover{QStringLiteral("Remover"), this};
    TGradeTextos FgrdGrade{this};
    QStatusBar FstbBarraStatus{this};
    QLabel FpnlStatus{&FstbBarraStatus};
    QPushButton FbtnConfirmar{QStringLiteral("Confirmar"), this};
    QPushButton FbtnCancelar{QStringLiteral("Cancelar"), this};
};
