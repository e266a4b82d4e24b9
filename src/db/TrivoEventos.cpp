#include "TrivoEventos.h"

#include <cstdio>
#include <stdexcept>

#include "TrivoDB.h"
#include "fbCliente.h"

using namespace Firebird;
using trivoFb::TConexao;
using trivoFb::TFbRef;
using trivoFb::TStatusFirebird;

namespace {

constexpr unsigned char cVersaoBlocoEventos = 1;  // EPB_version1

// The event parameter block: the version, then per event its name's length, its name and
// its count (4 bytes, little-endian).
std::vector<unsigned char> montarBloco(const std::vector<std::string>& nomes)
{
    std::vector<unsigned char> bloco{cVersaoBlocoEventos};
    for (const std::string& nome : nomes) {
        if (nome.empty() || nome.size() > 255) throw std::runtime_error("Nome de evento inválido: \"" + nome + "\"");
        bloco.push_back(static_cast<unsigned char>(nome.size()));
        bloco.insert(bloco.end(), nome.begin(), nome.end());
        bloco.insert(bloco.end(), 4, 0);
    }
    return bloco;
}

std::uint32_t lerContagem(const std::vector<unsigned char>& bloco, std::size_t pos)
{
    return static_cast<std::uint32_t>(bloco[pos]) | static_cast<std::uint32_t>(bloco[pos + 1]) << 8 |
           static_cast<std::uint32_t>(bloco[pos + 2]) << 16 | static_cast<std::uint32_t>(bloco[pos + 3]) << 24;
}

// Posts since the previous block, per event in the order of the names.
std::vector<std::int32_t> contarPostagens(const std::vector<unsigned char>& anterior,
                                          const std::vector<unsigned char>& atual)
{
    std::vector<std::int32_t> contagens;
    std::size_t pos = 1;
    while (pos < anterior.size()) {
        const std::size_t tamanho = anterior[pos];
        pos += 1 + tamanho;
        contagens.push_back(static_cast<std::int32_t>(lerContagem(atual, pos) - lerContagem(anterior, pos)));
        pos += 4;
    }
    return contagens;
}

// The handoff from Firebird's event thread to the delivery thread.
struct TEstadoEspera {
    std::mutex trava;
    std::condition_variable sinal;
    std::vector<unsigned char> resultado;
    bool notificado = false;
    bool perdido = false;  // the client called back without data while a wait was queued
    bool parar = false;
};

// The callback that Firebird calls. The client holds it past the cancel of its wait and lets
// go only at detach, so the connection keeps it (TConexao::guardados) and it keeps the state.
class TRetornoEventos : public IEventCallbackImpl<TRetornoEventos, TStatusFirebird> {
public:
    explicit TRetornoEventos(std::shared_ptr<TEstadoEspera> aEstado) : FEstado(std::move(aEstado)) {}
    void addRef() override {}
    int release() override { return 1; }
    // Runs on Firebird's thread, whose glue would swallow an escaping error: the copy can fail
    // (memory), and then the wait counts as lost, which the delivery thread reports.
    void eventCallbackFunction(unsigned length, const unsigned char* events) override
    {
        try {
            receber(length, events);
        } catch (const std::exception& e) {
            perder(e.what());
        } catch (...) {
            perder("erro desconhecido");
        }
    }

private:
    void receber(unsigned length, const unsigned char* events)
    {
        std::lock_guard trava(FEstado->trava);
        // The client calls back with no data when a wait is released or cancelled, and when
        // the connection that carries the events dies with a wait queued: the delivery thread
        // tells them apart (it releases and cancels only while no wait is queued).
        if (length == 0 || !events) {
            FEstado->perdido = true;
        } else {
            FEstado->resultado.assign(events, events + length);
            FEstado->notificado = true;
        }
        FEstado->sinal.notify_all();
    }
    void perder(const char* motivo) noexcept
    {
        std::fprintf(stderr, "Falha ao receber eventos do banco: %s\n", motivo);
        try {
            {
                std::lock_guard trava(FEstado->trava);
                FEstado->perdido = true;
            }
            FEstado->sinal.notify_all();
        } catch (...) {  // the lock itself failed: stderr has the reason
        }
    }

    std::shared_ptr<TEstadoEspera> FEstado;
};

}  // namespace

// One registration: the block of names and counts, the queued wait and its callback.
struct TTrivoEventAlerter::TEspera {
    TEspera(TConexao& aConexao, std::vector<unsigned char> aBloco)
        : conexao(aConexao), bloco(std::move(aBloco)), estado(std::make_shared<TEstadoEspera>())
    {
        auto guardado = std::make_shared<TRetornoEventos>(estado);
        retorno = guardado.get();
        conexao.guardados.push_back(std::move(guardado));
    }

    TConexao& conexao;
    std::vector<unsigned char> bloco;
    std::shared_ptr<TEstadoEspera> estado;
    TRetornoEventos* retorno;
    TFbRef<IEvents> eventos;
};

TTrivoEventAlerter::TTrivoEventAlerter() = default;

TTrivoEventAlerter::~TTrivoEventAlerter()
{
    encerrarPorFechamento();
    if (FDatabase) FDatabase->desvincular(*this);
}

void TTrivoEventAlerter::setDatabase(TTrivoDataBase* valor)
{
    if (valor == FDatabase) return;
    if (FRegistered) throw std::runtime_error("Não é possível trocar o banco com os eventos registrados");
    if (FDatabase) FDatabase->desvincular(*this);
    FDatabase = valor;
    if (FDatabase) FDatabase->vincular(*this);
}

void TTrivoEventAlerter::RegisterEvents()
{
    if (FRegistered) throw std::runtime_error("Os eventos já estão registrados");
    if (!FDatabase) throw std::runtime_error("O listener de eventos não tem banco de dados");
    if (FEvents.empty()) throw std::runtime_error("Nenhum evento para registrar");
    FEspera = std::make_unique<TEspera>(FDatabase->conexao(), montarBloco(FEvents));
    try {
        enfileirarEspera();
    } catch (...) {
        FEspera.reset();
        throw;
    }
    FRegistered = true;
    FEntrega = std::thread([this] { entregar(); });
    FIdEntrega = FEntrega.get_id();
}

void TTrivoEventAlerter::UnRegisterEvents()
{
    if (!FRegistered) return;
    if (std::this_thread::get_id() == FIdEntrega) {
        throw std::runtime_error("O tratador de eventos não pode cancelar o próprio registro");
    }
    {
        std::lock_guard trava(FEspera->estado->trava);
        FEspera->estado->parar = true;
    }
    FEspera->estado->sinal.notify_all();
    FEntrega.join();  // a handler in progress returns first
    FIdEntrega = {};
    cancelarEspera();
    FEspera.reset();
    FRegistered = false;
}

void TTrivoEventAlerter::encerrarPorFechamento() noexcept
{
    try {
        UnRegisterEvents();
    } catch (...) {
        // Only the handler itself can fail here, and it runs no more once this returns.
    }
}

void TTrivoEventAlerter::enfileirarEspera()
{
    TStatusFirebird st(FEspera->conexao.master);
    FEspera->eventos.reset(FEspera->conexao.attachment->queEvents(
        &st, FEspera->retorno, static_cast<unsigned>(FEspera->bloco.size()), FEspera->bloco.data()));
}

void TTrivoEventAlerter::cancelarEspera() noexcept
{
    if (!FEspera->eventos) return;
    try {
        TStatusFirebird st(FEspera->conexao.master);
        FEspera->eventos->cancel(&st);
        (void)FEspera->eventos.release();  // cancel frees the interface
    } catch (...) {
        FEspera->eventos.reset();
    }
}

void TTrivoEventAlerter::entregar() noexcept
{
    try {
        bool inicial = true;  // Firebird answers a new wait at once with the current counts
        std::vector<unsigned char> resultado;
        while (aguardarNotificacao(resultado)) {
            if (resultado.size() != FEspera->bloco.size()) {
                throw std::runtime_error("A entrega de eventos do banco foi interrompida");
            }
            const std::vector<std::int32_t> contagens = contarPostagens(FEspera->bloco, resultado);
            FEspera->bloco = resultado;
            FEspera->eventos.reset();  // that wait is over
            if (!inicial) despachar(contagens);
            inicial = false;
            {
                std::lock_guard trava(FEspera->estado->trava);
                if (FEspera->estado->parar) return;
                FEspera->estado->perdido = false;  // the release of the wait that was answered
            }
            enfileirarEspera();  // only now: posts made during the handler bring one more call
        }
    } catch (const std::exception& e) {
        relatarErro(e.what());
    } catch (...) {
        relatarErro("Erro desconhecido na entrega de eventos");
    }
}

bool TTrivoEventAlerter::aguardarNotificacao(std::vector<unsigned char>& resultado)
{
    TEstadoEspera& estado = *FEspera->estado;
    std::unique_lock trava(estado.trava);
    estado.sinal.wait(trava, [&estado] { return estado.notificado || estado.perdido || estado.parar; });
    if (estado.parar) return false;
    if (estado.perdido && !estado.notificado) throw std::runtime_error("A conexão de eventos com o banco foi perdida");
    resultado = estado.resultado;
    estado.notificado = false;
    return true;
}

void TTrivoEventAlerter::despachar(const std::vector<std::int32_t>& contagens)
{
    for (std::size_t i = 0; i < contagens.size() && i < FEvents.size(); ++i) {
        if (contagens[i] > 0 && FOnEventAlert) FOnEventAlert(*this, FEvents[i], contagens[i]);
    }
}

void TTrivoEventAlerter::relatarErro(const std::string& mensagem) noexcept
{
    try {
        if (FOnError) FOnError(*this, mensagem);
    } catch (...) {
        // The delivery thread ends either way.
    }
}
