#include "TrivoEventos.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "TrivoDB.h"
#include "fbCliente.h"

using namespace Firebird;
using trivoFb::TConexao;
using trivoFb::TFbRef;
using trivoFb::TStatusFirebird;
using trivoFb::TThreadEventos;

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

// Where the wait stands; shared by the owner's thread and the client's event thread.
enum class TFase {
    inicial,      // queued with zero counts: the server answers at once with the current ones
    aguardando,   // queued: the next answer is a notification
    respondida,   // answered; nothing queued until reenfileirar
    perdida,      // delivery ended (connection lost, handler failed)
    encerrada,    // unregistering: the callback touches nothing but this state
};

struct TEstadoEspera {
    std::mutex trava;
    std::condition_variable mudou;
    TFase fase = TFase::inicial;
    std::vector<unsigned char> bloco;  // the counts of the last answer
    TTrivoEventAlerter* alerta = nullptr;
    bool despachando = false;           // a handler call in progress
    std::thread::id threadDespacho;
};

// The callback that Firebird calls on its event thread. The client holds it past the cancel
// of its wait and lets go only at detach, so the connection keeps it (TConexao::guardados)
// and it keeps the state.
class TRetornoEventos : public IEventCallbackImpl<TRetornoEventos, TStatusFirebird> {
public:
    TRetornoEventos(std::shared_ptr<TEstadoEspera> aEstado, std::shared_ptr<TThreadEventos> aThread)
        : FEstado(std::move(aEstado)), FThread(std::move(aThread))
    {
    }
    void addRef() override {}
    int release() override { return 1; }
    // Runs on Firebird's thread, whose glue would swallow an escaping error: the copy can fail
    // (memory), and then delivery ends as lost, said on stderr and to the owner.
    void eventCallbackFunction(unsigned length, const unsigned char* events) noexcept override
    {
        // Counts come only on the client's event thread (a call without them may come on the
        // thread that cancels a wait): the connection waits for that thread's end before it
        // detaches.
        if (length > 0 && events) TThreadEventos::reconhecer(FThread);
        try {
            entregar(length, events);
        } catch (const std::exception& e) {
            perderNaBorda(e.what());
        } catch (...) {
            perderNaBorda("erro desconhecido");
        }
    }

private:
    void entregar(unsigned length, const unsigned char* events)
    {
        std::vector<std::int32_t> contagens;
        bool perdida = false;
        {
            std::lock_guard trava(FEstado->trava);
            const TFase fase = FEstado->fase;
            if (fase == TFase::encerrada || fase == TFase::perdida) return;
            if (length == 0 || !events) {
                // The client calls back with no data when an answered wait is released, and
                // when the connection that carries the events dies with a wait queued.
                if (fase == TFase::respondida) return;
                perdida = true;
                FEstado->fase = TFase::perdida;
            } else {
                std::vector<unsigned char> atual(events, events + length);
                if (atual.size() != FEstado->bloco.size()) {
                    perdida = true;
                    FEstado->fase = TFase::perdida;
                } else {
                    if (fase == TFase::aguardando) contagens = contarPostagens(FEstado->bloco, atual);
                    FEstado->bloco = std::move(atual);
                    FEstado->fase = TFase::respondida;
                }
            }
            FEstado->mudou.notify_all();
            // The initial counts call nothing; a loss before them fails the registration itself.
            if (fase == TFase::inicial) return;
            FEstado->despachando = true;
            FEstado->threadDespacho = std::this_thread::get_id();
        }
        if (perdida) {
            FEstado->alerta->relatarErro("A conexão de eventos com o banco foi perdida");
        } else {
            try {
                FEstado->alerta->despachar(contagens);
            } catch (const std::exception& e) {
                falhar(e.what());
            } catch (...) {
                falhar("Erro desconhecido no tratador de eventos");
            }
        }
        terminarDespacho();
    }
    // An error before the handler's call (out of memory): delivery ends, and the owner is told
    // as by a handler call, unless it is unregistering; a registration still waiting for its
    // first answer fails instead.
    void perderNaBorda(const char* motivo) noexcept
    {
        std::fprintf(stderr, "Falha ao receber eventos do banco: %s\n", motivo);
        try {
            {
                std::lock_guard trava(FEstado->trava);
                const TFase fase = FEstado->fase;
                if (fase == TFase::encerrada || fase == TFase::perdida) return;
                FEstado->fase = TFase::perdida;
                FEstado->mudou.notify_all();
                if (fase == TFase::inicial) return;
                FEstado->despachando = true;
                FEstado->threadDespacho = std::this_thread::get_id();
            }
            FEstado->alerta->relatarErro(std::string("Falha ao receber eventos do banco: ") + motivo);
        } catch (...) {  // stderr has the reason
        }
        terminarDespacho();
    }
    // An error escaping the handler, during its call: delivery ends and the owner is told.
    void falhar(const std::string& mensagem) noexcept
    {
        try {
            std::lock_guard trava(FEstado->trava);
            if (FEstado->fase != TFase::encerrada) FEstado->fase = TFase::perdida;
        } catch (...) {
        }
        FEstado->alerta->relatarErro(mensagem);
    }
    void terminarDespacho() noexcept
    {
        std::lock_guard trava(FEstado->trava);
        if (!FEstado->despachando || FEstado->threadDespacho != std::this_thread::get_id()) return;
        FEstado->despachando = false;
        FEstado->threadDespacho = {};
        FEstado->mudou.notify_all();
    }

    std::shared_ptr<TEstadoEspera> FEstado;
    std::shared_ptr<TThreadEventos> FThread;
};

}  // namespace

// One registration: the queued wait, its callback and the state they share.
struct TTrivoEventAlerter::TEspera {
    TEspera(TConexao& aConexao, TTrivoEventAlerter& alerta, std::vector<unsigned char> bloco)
        : conexao(aConexao), estado(std::make_shared<TEstadoEspera>())
    {
        estado->bloco = std::move(bloco);
        estado->alerta = &alerta;
        // The first registration on the connection: its callbacks will tell which thread of the
        // client serves its events.
        if (!conexao.threadEventos) conexao.threadEventos = std::make_shared<TThreadEventos>();
        auto guardado = std::make_shared<TRetornoEventos>(estado, conexao.threadEventos);
        retorno = guardado.get();
        conexao.guardados.push_back(std::move(guardado));
    }

    TConexao& conexao;
    std::shared_ptr<TEstadoEspera> estado;
    TRetornoEventos* retorno;
    TFbRef<IEvents> eventos;   // the wait last queued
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
    FEspera = std::make_unique<TEspera>(FDatabase->conexao(), *this, montarBloco(FEvents));
    try {
        enfileirarEspera(FEspera->estado->bloco);
        aguardarRespostaInicial();
        FRegistered = true;
        reenfileirar();
    } catch (...) {
        encerrarEspera();
        FRegistered = false;
        throw;
    }
}

// The answer to a wait with zero counts comes at once: only then do the counts that the
// next wait compares against exist.
void TTrivoEventAlerter::aguardarRespostaInicial()
{
    TEstadoEspera& estado = *FEspera->estado;
    std::unique_lock trava(estado.trava);
    if (!estado.mudou.wait_for(trava, FLimiteResposta, [&estado] { return estado.fase != TFase::inicial; }))
        throw std::runtime_error("O banco não respondeu ao registro de eventos");
    if (estado.fase == TFase::perdida) throw std::runtime_error("A conexão de eventos com o banco foi perdida");
}

void TTrivoEventAlerter::reenfileirar()
{
    if (!FRegistered) throw std::runtime_error("Os eventos não estão registrados");
    {
        std::lock_guard trava(FEspera->estado->trava);
        if (FEspera->estado->fase == TFase::perdida)
            throw std::runtime_error("A entrega de eventos do banco foi interrompida");
        if (FEspera->estado->fase != TFase::respondida) return;  // a wait is queued already
    }
    // Released while answered: the client calls back without data as it lets go, which must
    // not read as a lost connection.
    FEspera->eventos.reset();
    std::vector<unsigned char> bloco;
    {
        std::lock_guard trava(FEspera->estado->trava);
        FEspera->estado->fase = TFase::aguardando;  // before the answer can come
        bloco = FEspera->estado->bloco;
    }
    try {
        enfileirarEspera(bloco);
    } catch (...) {
        std::lock_guard trava(FEspera->estado->trava);
        FEspera->estado->fase = TFase::perdida;
        throw;
    }
}

void TTrivoEventAlerter::UnRegisterEvents()
{
    if (!FEspera) return;
    {
        std::unique_lock trava(FEspera->estado->trava);
        if (FEspera->estado->despachando && FEspera->estado->threadDespacho == std::this_thread::get_id())
            throw std::runtime_error("O tratador de eventos não pode cancelar o próprio registro");
    }
    encerrarEspera();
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

void TTrivoEventAlerter::enfileirarEspera(const std::vector<unsigned char>& bloco)
{
    TStatusFirebird st(FEspera->conexao.master);
    FEspera->eventos.reset(FEspera->conexao.attachment->queEvents(&st, FEspera->retorno,
                                                                  static_cast<unsigned>(bloco.size()), bloco.data()));
}

// Waits for a handler call in progress, then cancels a queued wait (which frees its
// interface) or releases an answered one.
void TTrivoEventAlerter::encerrarEspera() noexcept
{
    if (!FEspera) return;
    TFase fase;
    {
        std::unique_lock trava(FEspera->estado->trava);
        fase = FEspera->estado->fase;
        FEspera->estado->fase = TFase::encerrada;
        FEspera->estado->mudou.wait(trava, [this] { return !FEspera->estado->despachando; });
    }
    if (FEspera->eventos && (fase == TFase::inicial || fase == TFase::aguardando)) {
        try {
            TStatusFirebird st(FEspera->conexao.master);
            FEspera->eventos->cancel(&st);
            (void)FEspera->eventos.release();  // cancel frees the interface
        } catch (...) {
        }
    }
    FEspera->eventos.reset();
    FEspera.reset();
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
        // Delivery has ended either way.
    }
}
