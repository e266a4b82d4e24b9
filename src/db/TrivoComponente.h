#pragma once

#include <memory>
#include <utility>
#include <vector>

// The ownership tree of the suite's components: a component may own others, which it
// destroys with itself (the last created first). A component without owner is held by
// whoever created it (a member or a std::unique_ptr).
class TComponent {
public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    virtual ~TComponent();

    // Creates a component owned by this one and returns it; it lives until this one dies.
    template <class T, class... TArgs>
    T& criarComponente(TArgs&&... args)
    {
        auto componente = std::make_unique<T>(std::forward<TArgs>(args)...);
        T& referencia = *componente;
        adotar(std::move(componente));
        return referencia;
    }

    TComponent* getOwner() const noexcept { return FOwner; }
    int getComponentCount() const noexcept { return static_cast<int>(FComponentes.size()); }
    // Owned components in the order they were created.
    TComponent& getComponent(int indice) const;

protected:
    // Destroys the owned components now; a derived destructor calls it when its owned
    // components must go before its own state (a connection before it detaches).
    void destruirComponentes() noexcept;

private:
    void adotar(std::unique_ptr<TComponent> componente);

    TComponent* FOwner = nullptr;
    std::vector<std::unique_ptr<TComponent>> FComponentes;
};
