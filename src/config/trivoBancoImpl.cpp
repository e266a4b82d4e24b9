/*
 * Implements the configured database entry as plain fields over TBanco, and clones it field by
 * field into a new entry.
 */
#include "trivoBancoImpl.h"

TTrivoBanco::TTrivoBanco(const TPadroesBanco& aPadroes) : TBanco(aPadroes), Flog(std::make_shared<TBanco>(aPadroes)) {}

std::string TTrivoBanco::getDescricao() const { return Fdescricao; }
void TTrivoBanco::setDescricao(const std::string& Value) { Fdescricao = Value; }
std::shared_ptr<IBanco> TTrivoBanco::getLog() const { return Flog; }
void TTrivoBanco::setLog(const std::shared_ptr<IBanco>& Value) { Flog = Value; }
bool TTrivoBanco::getPadrao() const { return Fpadrao; }
void TTrivoBanco::setPadrao(bool Value) { Fpadrao = Value; }
bool TTrivoBanco::getUsaLog() const { return FUsaLog; }
void TTrivoBanco::setUsaLog(bool Value) { FUsaLog = Value; }

std::shared_ptr<ITrivoBanco> TTrivoBanco::cloneTrivoBanco() const
{
    // Built from the source's defaults, which also give the copy its own fresh log connection
    // before the fields are copied over.
    auto copia = std::make_shared<TTrivoBanco>(getPadroes());
    copia->setPadrao(Fpadrao);
    copia->setDescricao(Fdescricao);
    copiarConexao(*copia);
    copia->setUsaLog(FUsaLog);
    // A deep copy: the clone's log entry must never be the source's.
    copia->setLog(Flog ? Flog->clone() : nullptr);
    return copia;
}
