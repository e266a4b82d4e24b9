#include "untSupervisaoBanco.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include <fmt/printf.h>

#include "trivoBanco.h"
#include "untDataHora.h"
#include "untLog.h"

namespace {

std::string horaDaqui(std::chrono::seconds espera)
{
    return dataHora::formatarHora(dataHora::agora() + static_cast<double>(espera.count()) / 86400.0);
}

}  // namespace

TSupervisaoBanco::TSupervisaoBanco(std::shared_ptr<ITrivoConfiguracao> aConfiguracao,
                                   std::shared_ptr<ITrivoBanco> aBanco, std::shared_ptr<ILog> aLog,
                                   TFabricaProcesso aFabrica, TNovaTentativa aNovaTentativa, TAoMudar aAoMudar)
    : FConfiguracao(std::move(aConfiguracao)),
      FBanco(std::move(aBanco)),
      FLog(std::move(aLog)),
      FFabrica(std::move(aFabrica)),
      FAoMudar(std::move(aAoMudar)),
      FNovaTentativa(aNovaTentativa)
{
}

TSupervisaoBanco::~TSupervisaoBanco()
{
    terminate();
    waitFor();
    pararProcesso();  // nothing left when the thread ran to its end
}

std::string TSupervisaoBanco::descricao() const { return FBanco->getDescricao(); }

void TSupervisaoBanco::Execute()
{
    bool recuperando = false;
    while (!getTerminated()) {
        std::string motivo;
        if (ativar(motivo)) {
            if (getTerminated()) break;
            if (recuperando) FLog->recuperacao(fmt::sprintf("Processo do banco %s ativo novamente", descricao()));
            FNovaTentativa.reiniciar();
            informar(true, "");
            aguardarPerda(motivo);
            if (getTerminated()) break;
            pararProcesso();
            const std::chrono::seconds espera = FNovaTentativa.falhou();
            FLog->error(fmt::sprintf("Conexão com o banco %s perdida: %s; nova tentativa às %s", descricao(), motivo,
                                     horaDaqui(espera)));
            informar(false, motivo);
            aguardarNovaTentativa(espera);
        } else {
            informar(false, motivo);
            if (!FNovaTentativa.getAtiva() || getTerminated()) break;
            const std::chrono::seconds espera = FNovaTentativa.falhou();
            FLog->info(fmt::sprintf("Nova tentativa de ativar o banco %s às %s", descricao(), horaDaqui(espera)));
            aguardarNovaTentativa(espera);
        }
        recuperando = true;
    }
    pararProcesso();
}

// Creates and starts the worker: false, with the line the service always wrote, when it
// cannot. A stop that came during the connection leaves the new worker unstarted.
bool TSupervisaoBanco::ativar(std::string& motivo)
{
    {
        std::lock_guard trava(FTravaPerda);
        FMotivoPerda.reset();
    }
    try {
        FProcesso = FFabrica(FConfiguracao, FBanco, FLog, [this](const std::string& perda) {
            {
                std::lock_guard trava(FTravaPerda);
                FMotivoPerda = perda;
            }
            acordar();
        });
        if (!FProcesso) throw std::runtime_error("Processo não criado");
        if (!getTerminated()) FProcesso->start();
        return true;
    } catch (const std::exception& e) {
        FProcesso.reset();
        motivo = e.what();
        FLog->error(fmt::sprintf("Falha ao ativar processo no banco %s: %s", descricao(), motivo));
        return false;
    }
}

void TSupervisaoBanco::aguardarPerda(std::string& motivo)
{
    const auto perdida = [this] {
        std::lock_guard trava(FTravaPerda);
        return FMotivoPerda.has_value();
    };
    while (!getTerminated() && !perdida())
        dormirAte(std::chrono::steady_clock::now() + std::chrono::hours(24), perdida);
    std::lock_guard trava(FTravaPerda);
    if (FMotivoPerda) motivo = *FMotivoPerda;
}

// Abandoned at once by a stop.
void TSupervisaoBanco::aguardarNovaTentativa(std::chrono::seconds espera)
{
    dormirAte(std::chrono::steady_clock::now() + espera, [] { return false; });
}

// The worker finishes the upload in progress and marks its rows first.
void TSupervisaoBanco::pararProcesso()
{
    if (!FProcesso) return;
    FProcesso->terminate();
    FProcesso->waitFor();
    FProcesso.reset();
}

void TSupervisaoBanco::informar(bool ativo, const std::string& motivo)
{
    if (!FAoMudar) return;
    try {
        FAoMudar(TEstadoBanco{descricao(), ativo, motivo});
    } catch (...) {  // the host's view is not this database's business
    }
}
