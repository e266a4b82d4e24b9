#pragma once

// The value elements of one logError, in the order every document must carry them. Written
// out here rather than taken from the code under test, so that a change there shows up.
inline const char* const cElementosLogError[] = {
    "dataHora",     "codEmpresa",        "empresa",        "codOperador",      "operador",
    "bancoUrl",     "bancoVersao",       "bancoIdScript",  "bancoAtualizacao", "moduloTitulo",
    "moduloExecutavel", "moduloVersao",  "formTitulo",     "formName",         "formClass",
    "activeControlName", "activeControlClass", "errorClass", "errorCode",       "errorMessage",
    "errorTraduzido"};
