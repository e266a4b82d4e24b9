#include "trivoBackupToolConfImpl.h"

#include <algorithm>

#include "untHoraDoDia.h"
#include "untTexto.h"

namespace {

// "1"/"0" per day from Monday to Sunday.
std::string textoDias(const TSetDias& dias)
{
    std::string texto;
    for (const TDias dia : cTodosDias) texto.push_back(dias.contem(dia) ? '1' : '0');
    return texto;
}

bool vemAntes(const std::shared_ptr<ITrivoBackupToolHorario>& l, const std::shared_ptr<ITrivoBackupToolHorario>& r)
{
    const int hora = horaDoDia::comparar(l->gethora(), r->gethora());
    if (hora != 0) return hora < 0;
    // At the same hour the greater day text first: an entry that includes Monday leads.
    return texto::comparar(textoDias(l->getdias()), textoDias(r->getdias())) > 0;
}

}  // namespace

TListaHorariosBackup& TTrivoBackupToolConf::getHorarios() { return Fhorarios; }
const TListaHorariosBackup& TTrivoBackupToolConf::getHorarios() const { return Fhorarios; }

void TTrivoBackupToolConf::setHorarios(const TListaHorariosBackup& Value)
{
    if (&Value == &Fhorarios) return;
    Fhorarios.assign(Value.begin(), Value.end());
}

std::string TTrivoBackupToolConf::getPrefixo() const { return Fprefixo; }
void TTrivoBackupToolConf::setPrefixo(const std::string& Value) { Fprefixo = Value; }
std::string TTrivoBackupToolConf::getExtensao() const { return Fextensao; }
void TTrivoBackupToolConf::setExtensao(const std::string& Value) { Fextensao = Value; }
int TTrivoBackupToolConf::getQuantidade() const { return Fquantidade; }
void TTrivoBackupToolConf::setQuantidade(int Value) { Fquantidade = Value; }
std::string TTrivoBackupToolConf::getCaminho() const { return Fcaminho; }
void TTrivoBackupToolConf::setCaminho(const std::string& Value) { Fcaminho = Value; }
std::string TTrivoBackupToolConf::getCaminhoLog() const { return FcaminhoLog; }
void TTrivoBackupToolConf::setCaminhoLog(const std::string& Value) { FcaminhoLog = Value; }

void TTrivoBackupToolConf::ordenarHorarios() { std::stable_sort(Fhorarios.begin(), Fhorarios.end(), vemAntes); }
