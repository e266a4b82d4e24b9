#include "TrivoComponente.h"

#include <stdexcept>
#include <string>

TComponent::~TComponent()
{
    destruirComponentes();
}

TComponent& TComponent::getComponent(int indice) const
{
    if (indice < 0 || indice >= getComponentCount()) {
        throw std::runtime_error("Índice de componente fora dos limites: " + std::to_string(indice));
    }
    return *FComponentes[static_cast<std::size_t>(indice)];
}

void TComponent::destruirComponentes() noexcept
{
    // The last created goes first: it may depend on the ones created before it.
    while (!FComponentes.empty()) FComponentes.pop_back();
}

void TComponent::adotar(std::unique_ptr<TComponent> componente)
{
    componente->FOwner = this;
    FComponentes.push_back(std::move(componente));
}
