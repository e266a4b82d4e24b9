/*
 * Tests the configuration model: the initial values of each section of a new configuration, how
 * the default database entry is picked and cached, that the entry list shares its objects, and how
 * database entries, backup schedules and update times are sorted. The fixture builds entries from
 * padroes() and reads their descriptions back in list order. Most checks compare shared pointers,
 * so they test object identity rather than equal contents.
 */
#include "trivoConfiguracaoImpl.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ambienteConfigTeste.h"
#include "trivoBackupToolConfImpl.h"
#include "trivoBackupToolHorarioImpl.h"
#include "trivoBancoImpl.h"
#include "trivoUpdateToolConfImpl.h"
#include "untDataHora.h"

namespace {

class TTrivoConfiguracaoTest : public TAmbienteConfigTeste {
protected:
    // Builds a fresh entry from padroes() and returns it as a shared pointer, so tests can compare
    // it by identity with what getBancoPadrao returns. The flag defaults to unflagged.
    static std::shared_ptr<ITrivoBanco> banco(const std::string& descricao, bool padrao = false)
    {
        auto novo = std::make_shared<TTrivoBanco>(padroes());
        novo->setDescricao(descricao);
        novo->setPadrao(padrao);
        return novo;
    }

    // Collects the descriptions in list order, so the result of a sort can be compared as a plain
    // list of strings.
    static std::vector<std::string> descricoes(const ITrivoConfiguracao& configuracao)
    {
        std::vector<std::string> lista;
        for (const auto& b : configuracao.getBancos()) lista.push_back(b->getDescricao());
        return lista;
    }
};

TEST_F(TTrivoConfiguracaoTest, configuracaoNovaTemSecoesComValoresIniciais)
{
    // The object is const, so only const getters are called here. Each section must already exist
    // and hold its initial values before anything has been loaded.
    const TTrivoConfiguracao configuracao;
    EXPECT_TRUE(configuracao.getBancos().empty());
    EXPECT_EQ(configuracao.getBancoPadrao(), nullptr);
    EXPECT_EQ(configuracao.getCaminhoLog(), "");
    EXPECT_EQ(configuracao.getCnpjEmpresa(), "");
    // A new log transfer section has an interval of 60 and a cycle of 1000.
    EXPECT_EQ(configuracao.getTrivoLogTransferConfig()->getIntervalo(), 60);
    EXPECT_EQ(configuracao.getTrivoLogTransferConfig()->getCiclo(), 1000);
    const auto proxy = configuracao.getTrivoProxyConfig();
    EXPECT_FALSE(proxy->getativo());
    EXPECT_EQ(proxy->getport(), 0);
    // The three strings are joined, so one comparison shows that all three are empty.
    EXPECT_EQ(proxy->gethostname() + proxy->getusername() + proxy->getpassword(), "");
    const auto backup = configuracao.getTrivoBackupToolConf();
    EXPECT_EQ(backup->getExtensao(), "FDB");
    EXPECT_EQ(backup->getQuantidade(), 5);
    EXPECT_TRUE(backup->getHorarios().empty());
    const auto update = configuracao.getTrivoUpdateToolConf();
    EXPECT_EQ(update->getportaMonitor(), 0);
    EXPECT_EQ(update->geturlServico() + update->geturlDownload() + update->getServidor(), "");
    EXPECT_TRUE(update->gethorarios().empty());
}

// The first flagged entry wins and, once found, keeps winning while flagged and listed.
TEST_F(TTrivoConfiguracaoTest, bancoPadraoGuardaOPrimeiroMarcadoEnquantoValer)
{
    TTrivoConfiguracao configuracao;
    const auto a = banco("A");
    const auto b = banco("B", true);
    const auto c = banco("C", true);
    // a is not flagged and b is the first flagged entry, so b is chosen, not c, even though c is
    // also flagged.
    configuracao.setBancos({a, b, c});
    EXPECT_EQ(configuracao.getBancoPadrao(), b);

    // c now comes first and is flagged, yet b is still returned. The cached b stays valid while it
    // is flagged and listed, so the result is not simply the first flagged entry in the current
    // order.
    configuracao.setBancos({c, b, a});
    EXPECT_EQ(configuracao.getBancoPadrao(), b);

    // Clearing b's flag makes the cache stale without any call on the configuration. The next
    // lookup must notice this and search again in the order c, b, a.
    b->setPadrao(false);
    EXPECT_EQ(configuracao.getBancoPadrao(), c);

    b->setPadrao(true);  // c is cached now and still valid
    EXPECT_EQ(configuracao.getBancoPadrao(), c);

    // getBancos returns the stored list itself, so erasing through it removes c behind the
    // configuration's back. The lookup must check at call time that the cached entry is still
    // listed.
    configuracao.getBancos().erase(configuracao.getBancos().begin());  // c leaves the list
    EXPECT_EQ(configuracao.getBancoPadrao(), b);

    configuracao.getBancos().erase(configuracao.getBancos().begin());  // b leaves too
    EXPECT_EQ(configuracao.getBancoPadrao(), nullptr);
    c->setPadrao(true);  // the stale cache must not come back while c is not listed
    // Only a is left and it is not flagged. c is flagged again but no longer listed, so the result
    // must stay nullptr.
    EXPECT_EQ(configuracao.getBancoPadrao(), nullptr);
}

TEST_F(TTrivoConfiguracaoTest, setBancosCompartilhaAsEntradasNaOrdemDada)
{
    TTrivoConfiguracao configuracao;
    const TListaBancos lista = {banco("um"), banco("dois"), banco("tres")};
    configuracao.setBancos(lista);
    // The vectors hold shared pointers, so equality here means the same objects in the same order,
    // not equal copies.
    ASSERT_EQ(configuracao.getBancos(), lista);
    // The edit made through the configuration shows up in the caller's list, which proves the
    // entries are shared and not cloned.
    configuracao.getBancos()[1]->setDescricao("alterado");
    EXPECT_EQ(lista[1]->getDescricao(), "alterado");
    // Passing the configuration's own list back to it must keep every entry.
    configuracao.setBancos(configuracao.getBancos());  // its own list: nothing is lost
    EXPECT_EQ(configuracao.getBancos(), lista);
}

TEST_F(TTrivoConfiguracaoTest, ordenarBancosPorDescricaoSemLocale)
{
    TTrivoConfiguracao configuracao;
    configuracao.setBancos({banco("beta"), banco("Ómega"), banco("Alpha"), banco("zeta"), banco("alpha2")});
    configuracao.ordenarBancos();
    // Alpha comes before alpha2 because case is folded and a prefix sorts first. Ómega comes after
    // zeta because a non-ASCII first letter sorts after every ASCII letter.
    EXPECT_EQ(descricoes(configuracao), (std::vector<std::string>{"Alpha", "alpha2", "beta", "zeta", "Ómega"}));
}

// Builds a backup schedule entry with the given time as a day fraction and the given days.
std::shared_ptr<ITrivoBackupToolHorario> horario(double valor, const TSetDias& dias)
{
    auto novo = std::make_shared<TTrivoBackupToolHorario>();
    novo->sethora(valor);
    novo->setdias(dias);
    return novo;
}

TEST_F(TTrivoConfiguracaoTest, horarioNovoRodaMeiaNoiteDeSegundaASexta)
{
    // A default-constructed entry runs at 0.0, with all three options off and the five weekdays
    // selected.
    const TTrivoBackupToolHorario novo;
    EXPECT_EQ(novo.gethora(), 0.0);
    EXPECT_FALSE(novo.getcompactar() || novo.getrestaurar() || novo.getsubstituir());
    EXPECT_EQ(novo.getdias(),
              (TSetDias{TDias::Segunda, TDias::Terca, TDias::Quarta, TDias::Quinta, TDias::Sexta}));
}

TEST_F(TTrivoConfiguracaoTest, cloneDeHorarioEIndependente)
{
    TTrivoBackupToolHorario origem;
    origem.sethora(hora(12, 0));
    origem.setcompactar(true);
    origem.setsubstituir(true);
    origem.setdias({TDias::Domingo});
    // clone must copy every field. Clearing the copy's days afterwards must leave origem with
    // Sunday, so the day set is not shared.
    const auto copia = origem.clone();
    EXPECT_EQ(copia->gethora(), origem.gethora());
    EXPECT_TRUE(copia->getcompactar());
    EXPECT_FALSE(copia->getrestaurar());
    EXPECT_TRUE(copia->getsubstituir());
    EXPECT_EQ(copia->getdias(), TSetDias{TDias::Domingo});
    copia->setdias({});
    EXPECT_EQ(origem.getdias(), TSetDias{TDias::Domingo});
}

// Earlier hour first; at the same millisecond the entry with the greater day text leads
// (Monday to Friday, then Monday alone, then Saturday alone).
TEST_F(TTrivoConfiguracaoTest, ordenarHorariosDoBackupPorHoraEDias)
{
    const TSetDias semana{TDias::Segunda, TDias::Terca, TDias::Quarta, TDias::Quinta, TDias::Sexta};
    const auto sabado = horario(hora(8, 0), {TDias::Sabado});
    const auto segunda = horario(hora(8, 0), {TDias::Segunda});
    // A tenth of a millisecond later is still 08:00:00.000: the days decide, not the fraction.
    const auto uteis = horario(hora(8, 0) + 0.0001 / 86'400'000 * 1000, semana);
    const auto cedo = horario(hora(6, 30), {TDias::Segunda});
    TTrivoBackupToolConf backup;
    backup.setHorarios({sabado, segunda, uteis, cedo});
    backup.ordenarHorarios();
    // cedo at 06:30 comes first. The other three tie at 08:00 to the millisecond, so their day
    // texts decide the order, as the comment above explains.
    EXPECT_EQ(backup.getHorarios(), (TListaHorariosBackup{cedo, uteis, segunda, sabado}));
}

TEST_F(TTrivoConfiguracaoTest, ordenarHorariosDoUpdatePelaHoraDoDia)
{
    TTrivoUpdateToolConf update;
    // 1.25 is 06:00 of the next day: whole days do not count.
    update.sethorarios({hora(18, 0), hora(7, 0), 1.25, hora(12, 30)});
    update.ordenarHorarios();
    // 1.25 keeps only its 0.25 fraction, which is 06:00, so it sorts before 07:00 and keeps its
    // stored value of 1.25.
    EXPECT_EQ(update.gethorarios(), (TListaHoras{1.25, hora(7, 0), hora(12, 30), hora(18, 0)}));
}

}  // namespace
