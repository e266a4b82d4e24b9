// The GoogleTest side of the support library, apart so that programs without GoogleTest (the
// benchmarks) can link TBancoTeste alone.
#include "testFirebird.h"

namespace testFirebird {

std::unique_ptr<TBancoTeste> TFirebirdSuite::FBanco;

void TFirebirdSuite::SetUpTestSuite()
{
    FBanco = std::make_unique<TBancoTeste>();
}

void TFirebirdSuite::TearDownTestSuite()
{
    FBanco.reset();
}

TBancoTeste& TFirebirdSuite::banco()
{
    return *FBanco;
}

}  // namespace testFirebird
