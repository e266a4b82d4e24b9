#include "TrivoEventos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "TrivoDB.h"
#include "esperar.h"
#include "testFirebird.h"

using ::testing::ElementsAre;
using ::testing::StrEq;

namespace {

constexpr const char* cEvento = "EVT_INS_TRIVO_LOG_ERROR";
constexpr auto cDesistencia = std::chrono::seconds(30);  // only stops a hung test

// What a listener's handler saw, and a gate that can hold the handler inside its call.
class TRegistroEventos {
public:
    void tratar(const std::string& nome, std::int32_t contagem)
    {
        std::unique_lock trava(FTrava);
        FChamadas.emplace_back(nome, contagem);
        FDentro = true;
        FMudou.notify_all();
        FMudou.wait(trava, [this] { return !FSegurar; });
        FDentro = false;
        FTerminadas++;
        FMudou.notify_all();
    }
    void segurar()
    {
        std::lock_guard trava(FTrava);
        FSegurar = true;
    }
    void soltar()
    {
        {
            std::lock_guard trava(FTrava);
            FSegurar = false;
        }
        FMudou.notify_all();
    }
    // Waits until the handler has seen at least total posts in all; false on give-up.
    bool aguardarTotal(std::int32_t total)
    {
        std::unique_lock trava(FTrava);
        return FMudou.wait_for(trava, cDesistencia, [&] { return somaSemTrava() >= total; });
    }
    std::int32_t total()
    {
        std::lock_guard trava(FTrava);
        return somaSemTrava();
    }
    bool aguardarDentro()
    {
        std::unique_lock trava(FTrava);
        return FMudou.wait_for(trava, cDesistencia, [this] { return FDentro; });
    }
    std::vector<std::int32_t> contagens()
    {
        std::lock_guard trava(FTrava);
        std::vector<std::int32_t> lista;
        for (const auto& chamada : FChamadas) lista.push_back(chamada.second);
        return lista;
    }
    int terminadas()
    {
        std::lock_guard trava(FTrava);
        return FTerminadas;
    }

private:
    std::int32_t somaSemTrava() const
    {
        std::int32_t soma = 0;
        for (const auto& chamada : FChamadas) soma += chamada.second;
        return soma;
    }
    std::mutex FTrava;
    std::condition_variable FMudou;
    std::vector<std::pair<std::string, std::int32_t>> FChamadas;
    bool FSegurar = false;
    bool FDentro = false;
    int FTerminadas = 0;
};

class TTrivoEventAlerterTest : public testFirebird::TFirebirdSuite {
protected:
    void SetUp() override { FBanco = banco().conectar(); }

    // A listener on its own connection (the worker's listener shares the worker's).
    std::unique_ptr<TTrivoEventAlerter> criarAlerta(TTrivoDataBase& conexao, TRegistroEventos& registro)
    {
        auto alerta = std::make_unique<TTrivoEventAlerter>();
        alerta->getEvents().push_back(cEvento);
        alerta->setDatabase(&conexao);
        alerta->setOnEventAlert([&registro](TTrivoEventAlerter&, const std::string& nome, std::int32_t contagem) {
            registro.tratar(nome, contagem);
        });
        return alerta;
    }

    // Queues the wait again after every notification, as a worker does, until the handler has
    // seen total posts; false on give-up.
    static bool receberReenfileirando(TTrivoEventAlerter& alerta, TRegistroEventos& registro, std::int32_t total)
    {
        return esperarAte([&] {
            alerta.reenfileirar();
            return registro.total() >= total;
        }, cDesistencia);
    }

    // One committed insert: one post of the event.
    void postar() { banco().executar("INSERT INTO LOGERROR (EMPRESA) VALUES ('evento')"); }

    // A registered listener whose handler holds on its first call, which one post starts.
    std::unique_ptr<TTrivoEventAlerter> registrarSegurandoOTratador(TRegistroEventos& registro)
    {
        auto alerta = criarAlerta(*FBanco, registro);
        alerta->RegisterEvents();
        registro.segurar();
        postar();
        return alerta;
    }

    std::unique_ptr<TTrivoDataBase> FBanco;
};

// Posts made before registration (counted while another listener keeps the event alive)
// arrive as the initial counts of the new wait: they must call nothing.
TEST_F(TTrivoEventAlerterTest, soPostagensDepoisDoRegistroChamamOTratador)
{
    auto outraConexao = banco().conectar();
    TRegistroEventos vigia;
    auto vigilante = criarAlerta(*outraConexao, vigia);
    vigilante->RegisterEvents();
    for (int i = 0; i < 3; ++i) postar();
    ASSERT_TRUE(receberReenfileirando(*vigilante, vigia, 3));

    TRegistroEventos registro;
    auto alerta = criarAlerta(*FBanco, registro);
    alerta->RegisterEvents();
    EXPECT_TRUE(alerta->getRegistered());
    postar();
    ASSERT_TRUE(registro.aguardarTotal(1));
    alerta->UnRegisterEvents();
    EXPECT_FALSE(alerta->getRegistered());
    EXPECT_THAT(registro.contagens(), ElementsAre(1));
    vigilante->UnRegisterEvents();
}

// After a notification the wait stays over until the owner queues it again: posts made in
// between, while the handler runs and after it returns, give exactly one more call with all
// of them counted; asking again while a wait is queued changes nothing.
TEST_F(TTrivoEventAlerterTest, postagensAteReenfileirarViramUmaChamada)
{
    TRegistroEventos registro;
    auto alerta = registrarSegurandoOTratador(registro);
    ASSERT_TRUE(registro.aguardarDentro());
    for (int i = 0; i < 2; ++i) postar();
    registro.soltar();
    postar();
    alerta->reenfileirar();
    ASSERT_TRUE(registro.aguardarTotal(4));
    alerta->reenfileirar();
    alerta->reenfileirar();
    postar();
    ASSERT_TRUE(registro.aguardarTotal(5));
    alerta->UnRegisterEvents();
    EXPECT_THAT(registro.contagens(), ElementsAre(1, 3, 1));
}

TEST_F(TTrivoEventAlerterTest, cancelarORegistroEsperaOTratadorEmAndamento)
{
    TRegistroEventos registro;
    auto alerta = registrarSegurandoOTratador(registro);
    ASSERT_TRUE(registro.aguardarDentro());
    std::promise<void> comecou;
    auto cancelamento = std::async(std::launch::async, [&] {
        comecou.set_value();
        alerta->UnRegisterEvents();
        return registro.terminadas();  // what the handler had finished when unregistering returned
    });
    comecou.get_future().wait();
    // An unregistration that does not wait for the handler would return within this window.
    EXPECT_EQ(cancelamento.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    registro.soltar();
    ASSERT_EQ(cancelamento.wait_for(cDesistencia), std::future_status::ready);
    EXPECT_EQ(cancelamento.get(), 1);
    EXPECT_FALSE(alerta->getRegistered());
}

TEST_F(TTrivoEventAlerterTest, erroNoTratadorEncerraAEntregaEEhRelatado)
{
    TTrivoEventAlerter alerta;
    alerta.getEvents().push_back(cEvento);
    alerta.setDatabase(FBanco.get());
    std::promise<std::string> erro;
    std::string tentativaDeDentro;
    alerta.setOnEventAlert([&](TTrivoEventAlerter& sender, const std::string&, std::int32_t) {
        try {
            sender.UnRegisterEvents();
        } catch (const std::exception& e) {
            tentativaDeDentro = e.what();
        }
        throw std::runtime_error("lote falhou");
    });
    alerta.setOnError([&erro](TTrivoEventAlerter&, const std::string& mensagem) { erro.set_value(mensagem); });
    alerta.RegisterEvents();
    postar();
    auto futuro = erro.get_future();
    ASSERT_EQ(futuro.wait_for(cDesistencia), std::future_status::ready);
    EXPECT_EQ(futuro.get(), "lote falhou");
    EXPECT_EQ(tentativaDeDentro, "O tratador de eventos não pode cancelar o próprio registro");
    alerta.UnRegisterEvents();  // still completes after delivery has ended
    EXPECT_FALSE(alerta.getRegistered());
}

TEST_F(TTrivoEventAlerterTest, registroExigeConexaoEEventos)
{
    TTrivoEventAlerter alerta;
    alerta.getEvents().push_back(cEvento);
    EXPECT_THAT([&] { alerta.RegisterEvents(); },
                ::testing::ThrowsMessage<std::runtime_error>(StrEq("O listener de eventos não tem banco de dados")));
    TTrivoDataBase fechada;
    alerta.setDatabase(&fechada);
    EXPECT_THAT([&] { alerta.RegisterEvents(); },
                ::testing::ThrowsMessage<std::runtime_error>(StrEq("O banco de dados não está conectado")));
    alerta.UnRegisterEvents();  // never registered: nothing to do
    EXPECT_FALSE(alerta.getRegistered());
}

TEST_F(TTrivoEventAlerterTest, registroAutomaticoSoQuandoPedido)
{
    TTrivoDataBase conexao;
    conexao.setDatabaseName(banco().getUrl());
    conexao.setDBParamValue("user_name", "SYSDBA");
    conexao.setDBParamValue("password", testFirebird::senhaSysdba());
    TRegistroEventos registro;
    auto manual = criarAlerta(conexao, registro);
    auto automatico = criarAlerta(conexao, registro);
    automatico->setAutoRegister(true);
    conexao.Open();
    EXPECT_FALSE(manual->getRegistered());
    EXPECT_TRUE(automatico->getRegistered());
}

// Closing the connection unregisters first; the listener can be destroyed afterwards.
TEST_F(TTrivoEventAlerterTest, fecharAConexaoCancelaORegistro)
{
    TRegistroEventos registro;
    auto alerta = criarAlerta(*FBanco, registro);
    alerta->RegisterEvents();
    FBanco->Close();
    EXPECT_FALSE(alerta->getRegistered());
    FBanco.reset();
    EXPECT_EQ(alerta->getDatabase(), nullptr);
}

// A connection broken under a queued wait (the watchdog's abort) ends delivery: the owner is
// told once, queuing again fails, and closing the connection still completes.
TEST_F(TTrivoEventAlerterTest, conexaoInterrompidaEncerraAEntregaEFecharConclui)
{
    TRegistroEventos registro;
    auto alerta = criarAlerta(*FBanco, registro);
    std::promise<std::string> erro;
    alerta->setOnError([&erro](TTrivoEventAlerter&, const std::string& mensagem) { erro.set_value(mensagem); });
    alerta->RegisterEvents();
    FBanco->cancelarOperacao();
    auto futuro = erro.get_future();
    ASSERT_EQ(futuro.wait_for(cDesistencia), std::future_status::ready);
    EXPECT_EQ(futuro.get(), "A conexão de eventos com o banco foi perdida");
    EXPECT_THAT([&] { alerta->reenfileirar(); },
                ::testing::ThrowsMessage<std::runtime_error>(StrEq("A entrega de eventos do banco foi interrompida")));
    EXPECT_NO_THROW(FBanco->Close());
    EXPECT_FALSE(alerta->getRegistered());
}

// Many connections with a wait queued close at the same moment while posts arrive: each one
// ends the client's event thread before its detach, so none reads what another freed, and
// the server lets every attachment go.
TEST_F(TTrivoEventAlerterTest, muitasConexoesComEventosFechamAoMesmoTempo)
{
    constexpr int cConexoes = 24;
    std::vector<std::unique_ptr<TTrivoDataBase>> conexoes;
    std::vector<std::unique_ptr<TRegistroEventos>> registros;
    std::vector<std::unique_ptr<TTrivoEventAlerter>> alertas;
    for (int i = 0; i < cConexoes; ++i) {
        conexoes.push_back(banco().conectar());
        registros.push_back(std::make_unique<TRegistroEventos>());
        alertas.push_back(criarAlerta(*conexoes.back(), *registros.back()));
        alertas.back()->RegisterEvents();
    }
    postar();
    for (int i = 0; i < cConexoes; ++i) {
        ASSERT_TRUE(registros[i]->aguardarTotal(1)) << i;
        alertas[i]->reenfileirar();  // a wait queued on every connection as it closes
    }
    std::atomic<bool> postando{true};
    std::thread postagens([&] {
        while (postando) postar();
    });
    std::vector<std::thread> fechamentos;
    for (int i = 0; i < cConexoes; ++i) fechamentos.emplace_back([&, i] { conexoes[i]->Close(); });
    for (std::thread& fechamento : fechamentos) fechamento.join();
    postando = false;
    postagens.join();
    for (const auto& alerta : alertas) EXPECT_FALSE(alerta->getRegistered());
    // Only the fixture's connection is left (the query runs on one of its own).
    EXPECT_TRUE(esperarAte([&] {
        return banco().valor("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                             "MON$ATTACHMENT_ID <> CURRENT_CONNECTION") == "1";
    }, cDesistencia));
}

}  // namespace
