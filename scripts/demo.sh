#!/usr/bin/env bash
# The whole job in one command, on Debian 12 as root: installs what is missing, starts
# Firebird, builds, starts the reference collector on 127.0.0.1, creates a demo database
# with pending error rows, installs the service in a directory of its own beside its
# configuration, runs it in the foreground, inserts more rows while it runs, stops it and
# shows what the collector received and the service's log.
# Usage: bash scripts/demo.sh          (BUILD_DIR chooses the build directory; default build-demo)
set -euo pipefail
cd "$(dirname "$0")/.."
RAIZ=$(pwd)

if [ "$(id -u)" != 0 ]; then
  echo "Execute como root (instala pacotes e usa o servidor Firebird local)." >&2
  exit 1
fi

etapa() { printf '\n==> %s\n' "$*"; }

etapa "Dependências e Firebird"
bash scripts/deps.sh
bash scripts/firebird.sh

etapa "Compilação"
BUILD="${BUILD_DIR:-build-demo}"
cmake -S . -B "$BUILD" -G Ninja -DTRIVO_BUILD_TESTS=OFF -DTRIVO_WITH_QT=OFF >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)" --target TrivoLogErrorTransfer TrivoLogErrorCollector

DEMO=$(mktemp -d /tmp/trivo-demo.XXXXXX)
chmod 700 "$DEMO"
BANCO="/var/lib/firebird/3.0/data/trivo_demo_$$.fdb"
URL_BANCO="127.0.0.1/3050:$BANCO"
TOKEN=5D41402A-BC4B-2A76-B971-9D911017C592
PID_COLETOR=""
PID_SERVICO=""

# isql-fb takes the credentials from its environment: the password never reaches a command
# line or the screen.
ISC_PASSWORD=$(sed -n 's/^ISC_PASSWORD=//p' /etc/firebird/3.0/SYSDBA.password | tr -d '"')
export ISC_USER=SYSDBA ISC_PASSWORD

limpar() {
  [ -n "$PID_SERVICO" ] && kill "$PID_SERVICO" 2>/dev/null && wait "$PID_SERVICO" 2>/dev/null || true
  [ -n "$PID_COLETOR" ] && kill "$PID_COLETOR" 2>/dev/null && wait "$PID_COLETOR" 2>/dev/null || true
  printf "CONNECT '%s';\nDROP DATABASE;\n" "$URL_BANCO" | isql-fb -q >/dev/null 2>&1 || true
}
trap limpar EXIT

inserir_linhas() {  # $1 = how many, $2 = text of the error code
  printf "SET NAMES UTF8;\nCONNECT '%s';\n" "$URL_BANCO"
  for i in $(seq 1 "$1"); do
    printf "INSERT INTO LOGERROR (DATAHORA, CODEMPRESA, EMPRESA, CODOPERADOR, OPERADOR, MODULO_TITULO, FORM_NAME, ERROR_CLASS, ERROR_CODE, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, 1, 'Empresa Demonstração', 7, 'ana', 'Faturamento', 'frmNota', 'EConvertError', '%s-%d', 'Valor ''12,3'' inválido <campo> & cia');\n" "$2" "$i"
  done
  printf "COMMIT;\n"
}

etapa "Banco de demonstração $BANCO"
{
  # The script's text is UTF-8; the database keeps the suite's WIN1252.
  printf "SET NAMES UTF8;\nCREATE DATABASE '%s' DEFAULT CHARACTER SET WIN1252;\n" "$URL_BANCO"
  cat sql/trivo.sql
  printf "\nINSERT INTO EMPRESA (CODIGO, NOME, CHAVE) VALUES (1, 'Empresa Demonstração', '3F2504E0-4F89-11D3-9A0C-0305E82C3301');\nCOMMIT;\n"
} | isql-fb -q -b
inserir_linhas 5 antes | isql-fb -q -b
echo "5 linhas pendentes antes de o serviço começar"

etapa "Coletor de referência em 127.0.0.1"
# The token from a file of its own, so that it does not show in the process list.
(umask 077; echo "$TOKEN" >"$DEMO/token-coletor")
"$BUILD/tools/collector/TrivoLogErrorCollector" --token-arquivo "$DEMO/token-coletor" --dir "$DEMO/recebidos" \
  >"$DEMO/coletor.txt" 2>&1 &
PID_COLETOR=$!
for _ in $(seq 1 100); do grep -q '^escutando' "$DEMO/coletor.txt" 2>/dev/null && break; sleep 0.05; done
PORTA=$(sed -n 's/^escutando em 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$DEMO/coletor.txt")
echo "coletor na porta $PORTA"

etapa "Serviço instalado em $DEMO/servico"
mkdir -p "$DEMO/servico/log"
cp "$BUILD/src/service/TrivoLogErrorTransfer" "$DEMO/servico/"
(
  umask 077
  cat >"$DEMO/servico/TrivoLogErrorTransfer.conf" <<CONF
# Ajustes da instalação de demonstração
urlLogError=http://127.0.0.1:$PORTA/$TOKEN/gravarLogError.php
userNamePadrao=SYSDBA
passwordPadrao=$ISC_PASSWORD
timeoutConexao=10
timeoutEnvio=60
CONF
)
cat >"$DEMO/servico/TrivoConfiguracao.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<configuracao>
  <caminhoLog>$DEMO/servico/log</caminhoLog>
  <cnpjEmpresa>12345678000199</cnpjEmpresa>
  <bancos>
    <banco>
      <hostName>127.0.0.1</hostName>
      <dataBase>$BANCO</dataBase>
      <charset>UTF8</charset>
      <port>3050</port>
      <descricao>Demonstração</descricao>
      <padrao>1</padrao>
    </banco>
  </bancos>
</configuracao>
XML
echo "TrivoConfiguracao.xml (sem senha) e TrivoLogErrorTransfer.conf (modo 600) ao lado do executável"

etapa "Serviço em primeiro plano"
"$DEMO/servico/TrivoLogErrorTransfer" &
PID_SERVICO=$!
pendentes() {
  printf "CONNECT '%s';\nSET HEADING OFF;\nSELECT COUNT(*) FROM LOGERROR WHERE IMPORTADO = 'N';\n" "$URL_BANCO" \
    | isql-fb -q | tr -d ' \n'
}
for _ in $(seq 1 200); do [ "$(pendentes)" = 0 ] && break; sleep 0.1; done
echo "pendentes após a primeira exportação: $(pendentes)"

etapa "Mais linhas com o serviço rodando (o evento dispara a exportação)"
for lote in 1 2 3; do
  inserir_linhas 4 "durante$lote" | isql-fb -q -b
  sleep 0.5
done
for _ in $(seq 1 200); do [ "$(pendentes)" = 0 ] && break; sleep 0.1; done
echo "pendentes: $(pendentes)"

etapa "Parada do serviço (SIGTERM)"
kill -TERM "$PID_SERVICO"
wait "$PID_SERVICO" || true
PID_SERVICO=""

etapa "O que o coletor recebeu"
cat "$DEMO/coletor.txt"
PRIMEIRO=$(ls "$DEMO/recebidos" | grep '^documento_' | head -1)
if [ -n "$PRIMEIRO" ]; then
  echo "--- $PRIMEIRO (início)"
  # One element per line for reading; the document itself is unindented.
  head -c 2000 "$DEMO/recebidos/$PRIMEIRO" | sed "s/></>\n</g" | head -32; echo "..."
fi

etapa "Log do serviço"
cat "$DEMO"/servico/log/*.log

echo
echo "Arquivos da demonstração em $DEMO (o banco de demonstração é apagado ao sair)."
