#!/usr/bin/env bash
# The service as a Debian administrator meets it, under a real systemd: the package built as
# scripts/pacote.sh builds it (twice, the second a newer version), installed with dpkg inside
# a systemd booted by ../shared/tools/systemd-container, delivering the rows of a real
# Firebird database to the reference collector on the host.
# Usage: systemdPacote.sh <repository> <scratch build directory> <TrivoLogErrorCollector>
# Exit 77 (skipped) with the reason where the tool cannot run.
set -euo pipefail
RAIZ=$(cd "$1" && pwd)
TRABALHO=$2
COLETOR=$3
# Beside the repository (../shared); TRIVO_SYSTEMD_CONTAINER names it for a checkout elsewhere.
FERRAMENTA=${TRIVO_SYSTEMD_CONTAINER:-$(cd "$RAIZ/.." && pwd)/shared/tools/systemd-container}
UNIDADE=TrivoLogErrorTransferService.service
PROGRAMA=/usr/lib/trivologerrortransfer/TrivoLogErrorTransfer

pular() { echo "PULADO: $*"; exit 77; }
[ "$(id -u)" = 0 ] || pular "precisa de root (dpkg e o systemd em namespaces)"
[ -d /sys/fs/cgroup/unified ] || pular "sem a hierarquia cgroup2 em /sys/fs/cgroup/unified"
[ -x "$FERRAMENTA/boot.sh" ] || pular "ferramenta ausente: $FERRAMENTA"
command -v isql-fb >/dev/null || pular "isql-fb ausente"

falhar() {
  echo "FALHOU: $*" >&2
  echo "linhas guardadas pelo coletor: $(recebidos | wc -l); pendentes no banco: $(pendentes)" >&2
  tail -n 20 "$W/coletor.txt" >&2 || true
  if [ -s "${D:-/nonexistent}/pid1" ]; then  # what an operator would look at
    dentro journalctl -u "$UNIDADE" -o cat --no-pager | tail -n 30 >&2 || true
    dentro sh -c 'tail -n 30 /var/log/TrivoLogErrorTransfer/*.log' >&2 || true
  fi
  exit 1
}
etapa() { printf '\n==> %s [%d s]\n' "$*" "$SECONDS"; }  # seconds since the test began

# --- the two packages: the version under test and a newer build of it
etapa "Pacotes"
mkdir -p "$TRABALHO"
# The package's build takes every core (JOBS sets fewer): it starts first, beside suites that
# mostly wait for the database and the network. With TRIVO_LANCADOR_COMPILADOR (ccache, from
# the build that runs this test) both take what that build already compiled with the same
# flags: they are built at once, each in a directory of its own, while the database, the
# collector and the container start. Without it the newer one is made in the first one's
# directory after it (its version is all that changes: no compiling). The first one's
# lintian runs while it is installed and tried, and its verdict is waited for at the end; the
# newer one is waited for before the upgrade.
pacote() {  # pacote <version> <build directory> [SEM_LINTIAN=1]: the .deb files in $TRABALHO/<version>
  local versao=$1 construcao=$TRABALHO/$2
  env ${3:-} BUILD_DIR="$construcao" bash "$RAIZ/scripts/pacote.sh" -DTRIVO_WITH_QT=OFF \
    -DTRIVO_VERSAO_PACOTE="$versao" ${TRIVO_LANCADOR_COMPILADOR:+-DCMAKE_CXX_COMPILER_LAUNCHER="$TRIVO_LANCADOR_COMPILADOR"} \
    >"$TRABALHO/pacote-$versao.txt" 2>&1
  rm -rf "${TRABALHO:?}/$versao"
  mkdir -p "$TRABALHO/$versao"
  cp "$construcao"/*_"$versao"_amd64.deb "$TRABALHO/$versao/"
}
deb() { echo "$TRABALHO/$1/trivologerrortransfer_$1_amd64.deb"; }
lintian1() {  # as scripts/pacote.sh checks them
  if command -v lintian >/dev/null; then
    lintian --fail-on error "$TRABALHO/1.1.0"/*.deb >"$TRABALHO/lintian-1.1.0.txt" 2>&1
  else
    echo "lintian ausente" >"$TRABALHO/lintian-1.1.0.txt"
  fi
}
rm -rf "$TRABALHO/1.1.0" "$TRABALHO/1.1.0+2"
PID_PACOTE1=""
if [ -n "${TRIVO_LANCADOR_COMPILADOR:-}" ]; then
  pacote 1.1.0 pacote SEM_LINTIAN=1 &
  PID_PACOTE1=$!
  pacote 1.1.0+2 pacote-novo &
else
  pacote 1.1.0 pacote SEM_LINTIAN=1 || { cat "$TRABALHO/pacote-1.1.0.txt" >&2; echo "FALHOU: o pacote 1.1.0 não foi gerado" >&2; exit 1; }
  pacote 1.1.0+2 pacote &
fi
PID_PACOTE2=$!
PID_LINTIAN1=""

# --- the database, the collector on the host, the container
W=$(mktemp -d)
D=$(mktemp -d)
BANCO="/var/lib/firebird/3.0/data/trivo_systemd_$$.fdb"
URL_BANCO="127.0.0.1/3050:$BANCO"
PID_COLETOR=""
ISC_PASSWORD=$(sed -n 's/^ISC_PASSWORD=//p' /etc/firebird/3.0/SYSDBA.password | tr -d '"')
export ISC_USER=SYSDBA ISC_PASSWORD
limpar() {
  "$FERRAMENTA/stop.sh" "$D" >/dev/null 2>&1 || true
  for pid in "$PID_PACOTE1" "$PID_PACOTE2" "$PID_LINTIAN1"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  [ -n "$PID_COLETOR" ] && kill "$PID_COLETOR" 2>/dev/null && wait "$PID_COLETOR" 2>/dev/null || true
  printf "CONNECT '%s';\nDROP DATABASE;\n" "$URL_BANCO" | isql-fb -q >/dev/null 2>&1 || true
  rm -rf "$W" "$D"
}
trap limpar EXIT

dentro() { "$FERRAMENTA/in.sh" "$D" "$@"; }
copiar() { dentro sh -c "cat > '$2'" <"$1"; }  # a host file to a path inside
esperar() {  # esperar <seconds> <description> <command...>
  local limite=$(($(date +%s) + $1)) descricao=$2
  shift 2
  until "$@"; do
    [ "$(date +%s)" -lt "$limite" ] || falhar "$descricao"
    sleep 0.2
  done
}

inserir() {  # inserir <prefix> <how many>: rows whose ERROR_CODE is <prefix>-<n>
  {
    printf "SET NAMES UTF8;\nCONNECT '%s';\n" "$URL_BANCO"
    for i in $(seq 1 "$2"); do
      printf "INSERT INTO LOGERROR (DATAHORA, CODEMPRESA, EMPRESA, CODOPERADOR, OPERADOR, MODULO_TITULO, FORM_NAME, ERROR_CLASS, ERROR_CODE, ERROR_MESSAGE) VALUES (CURRENT_TIMESTAMP, 1, 'Empresa', 7, 'ana', 'Faturamento', 'frmNota', 'EConvertError', '%s-%d', 'falha %d');\n" "$1" "$i" "$i"
    done
    printf "COMMIT;\n"
  } | isql-fb -q -b
}
# Every errorCode the collector stored, one per line (a row stored twice shows twice).
recebidos() { cat "$W/recebidos"/documento_*.xml 2>/dev/null | grep -o '<errorCode>[^<]*</errorCode>' || true; }
entregues() { [ "$(recebidos | wc -l)" -ge "$1" ]; }
pendentes() {
  printf "CONNECT '%s';\nSET HEADING OFF;\nSELECT COUNT(*) FROM LOGERROR WHERE IMPORTADO = 'N';\n" "$URL_BANCO" |
    isql-fb -q | tr -d ' \n'
}
propriedade() { dentro systemctl show -P "$1" "$UNIDADE"; }

{
  printf "SET NAMES UTF8;\nCREATE DATABASE '%s' DEFAULT CHARACTER SET WIN1252;\n" "$URL_BANCO"
  cat "$RAIZ/sql/trivo.sql"
  printf "\nINSERT INTO EMPRESA (CODIGO, NOME, CHAVE) VALUES (1, 'Empresa', '3F2504E0-4F89-11D3-9A0C-0305E82C3301');\nCOMMIT;\n"
} | isql-fb -q -b
inserir a 5

TOKEN=5D41402A-BC4B-2A76-B971-9D911017C592
(umask 077; echo "$TOKEN" >"$W/token")
"$COLETOR" --token-arquivo "$W/token" --dir "$W/recebidos" >"$W/coletor.txt" 2>&1 &
PID_COLETOR=$!
esperar 10 "o coletor não começou a escutar" grep -q '^escutando' "$W/coletor.txt"
PORTA=$(sed -n 's/^escutando em 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$W/coletor.txt")

"$FERRAMENTA/boot.sh" "$D"
# A build machine may forbid maintainer scripts to start services (policy-rc.d, as in
# container images); the system inside is a whole one, where the administrator's dpkg acts.
dentro rm -f /usr/sbin/policy-rc.d

if [ -n "$PID_PACOTE1" ]; then
  wait "$PID_PACOTE1" || { cat "$TRABALHO/pacote-1.1.0.txt" >&2; PID_PACOTE1=""; falhar "o pacote 1.1.0 não foi gerado"; }
  PID_PACOTE1=""
fi
tail -n 20 "$TRABALHO/pacote-1.1.0.txt"
lintian1 &
PID_LINTIAN1=$!

# --- install
etapa "dpkg -i (1.1.0)"
copiar "$(deb 1.1.0)" /root/v1.deb
dentro dpkg -i /root/v1.deb
[ "$(propriedade UnitFileState)" = enabled ] || falhar "a unidade não ficou habilitada"
[ "$(propriedade ActiveState)" = inactive ] || falhar "a primeira instalação não deve iniciar o serviço sem configuração"
dentro id trivolog
[ "$(dentro stat -c '%U:%G %a' /etc/TrivoLogErrorTransfer/TrivoLogErrorTransfer.conf)" = "root:trivolog 640" ] ||
  falhar "o arquivo de ajustes deve ser root:trivolog 0640"
dentro test -f /usr/share/doc/trivologerrortransfer/examples/TrivoConfiguracao.xml

configurar() {  # configurar <description> <timeoutEnvio>: both files, as an administrator writes them
  cat >"$W/TrivoConfiguracao.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<configuracao>
  <caminhoLog />
  <bancos>
    <banco><hostName>127.0.0.1</hostName><dataBase>$BANCO</dataBase><port>3050</port><charset>UTF8</charset><descricao>$1</descricao><padrao>1</padrao></banco>
  </bancos>
</configuracao>
XML
  {
    echo "urlLogError=http://127.0.0.1:$PORTA/$TOKEN/gravarLogError.php"
    echo "passwordPadrao=$ISC_PASSWORD"
    echo "timeoutConexao=10"
    echo "timeoutEnvio=$2"
    echo "intervaloNovaTentativa=1"
  } >"$W/TrivoLogErrorTransfer.conf"
  copiar "$W/TrivoConfiguracao.xml" /etc/TrivoLogErrorTransfer/TrivoConfiguracao.xml
  copiar "$W/TrivoLogErrorTransfer.conf" /etc/TrivoLogErrorTransfer/TrivoLogErrorTransfer.conf
  dentro chown root:trivolog /etc/TrivoLogErrorTransfer/TrivoConfiguracao.xml
  dentro chmod 0640 /etc/TrivoLogErrorTransfer/TrivoConfiguracao.xml
}
configurar "Banco SD" 60

etapa "-VERIFICAR, como o usuário do serviço"
dentro runuser -u trivolog -- "$PROGRAMA" -VERIFICAR >"$W/verificar.txt" || true
cat "$W/verificar.txt"
if grep -q '^erro' "$W/verificar.txt"; then falhar "-VERIFICAR encontrou erros"; fi
grep -q '^ok    Banco Banco SD: conectado' "$W/verificar.txt" || falhar "-VERIFICAR não conectou ao banco"
grep -q '^ok    Arquivo /etc/TrivoLogErrorTransfer/TrivoLogErrorTransfer.conf: dono e permissões corretos' "$W/verificar.txt" ||
  falhar "-VERIFICAR recusou o arquivo de ajustes root:trivolog 0640"

etapa "start: entrega as 5 linhas pendentes"
dentro systemctl start "$UNIDADE"
esperar 60 "as linhas pendentes não chegaram ao coletor" entregues 5
PID=$(propriedade MainPID)
[ "$(dentro ps -o user= -p "$PID")" = trivolog ] || falhar "o serviço não roda como trivolog"
dentro sh -c "tr '\\0' '\\n' < /proc/$PID/environ" | grep -qx 'GLIBC_TUNABLES=glibc.malloc.tcache_count=0' ||
  falhar "o serviço não recebeu o ambiente da unidade (cache de blocos do malloc desligado)"
[ "$(dentro stat -c %U /var/log/TrivoLogErrorTransfer)" = trivolog ] || falhar "diretório de log sem o dono certo"
dentro sh -c 'ls /var/log/TrivoLogErrorTransfer/TrivoLogErrorTransfer_*.log' >/dev/null
dentro sh -c 'test -f /run/TrivoLogErrorTransfer/.TrivoLogErrorTransfer.lock'

etapa "reload depois de mudar os dois arquivos"
configurar "Banco SD recarregado" 61
dentro systemctl reload "$UNIDADE"
inserir b 3
esperar 60 "as linhas inseridas depois do reload não chegaram" entregues 8
[ "$(propriedade MainPID)" = "$PID" ] || falhar "o reload reiniciou o processo"
esperar 10 "o log não mostra a configuração recarregada" \
  dentro sh -c 'grep -q "Banco SD recarregado" /var/log/TrivoLogErrorTransfer/TrivoLogErrorTransfer_*.log'

etapa "kill -9 no processo principal: o systemd o reinicia e ele volta a entregar"
dentro kill -9 "$PID"
esperar 30 "o serviço não foi reiniciado" sh -c "[ \"\$('$FERRAMENTA/in.sh' '$D' systemctl show -P MainPID $UNIDADE)\" != 0 ] && [ \"\$('$FERRAMENTA/in.sh' '$D' systemctl show -P MainPID $UNIDADE)\" != $PID ] && [ \"\$('$FERRAMENTA/in.sh' '$D' systemctl show -P ActiveState $UNIDADE)\" = active ]"
inserir c 3
esperar 60 "as linhas não chegaram depois do reinício" entregues 11

etapa "stop: status 0, dentro de TimeoutStopSec"
inicio=$(date +%s)
dentro systemctl stop "$UNIDADE"
duracao=$(($(date +%s) - inicio))
limite=$(dentro sed -n 's/^TimeoutStopSec=//p' /lib/systemd/system/$UNIDADE)
echo "parada em ${duracao}s (TimeoutStopSec: ${limite}s)"
[ "$duracao" -lt "$limite" ] || falhar "a parada levou ${duracao}s"
[ "$(propriedade ExecMainCode)" = 1 ] && [ "$(propriedade ExecMainStatus)" = 0 ] || falhar "a parada não terminou com status 0"
[ "$(propriedade Result)" = success ] || falhar "o systemd registrou falha na parada"

etapa "stop durante o início: status 0"
dentro systemctl start --no-block "$UNIDADE"
sleep 0.3
dentro systemctl stop "$UNIDADE"
echo "ExecMainCode=$(propriedade ExecMainCode) ExecMainStatus=$(propriedade ExecMainStatus) Result=$(propriedade Result)"
[ "$(propriedade ExecMainStatus)" = 0 ] && [ "$(propriedade Result)" = success ] || falhar "a parada durante o início falhou"

etapa "upgrade para 1.1.0+2 com o serviço rodando: reiniciado, nada entregue duas vezes"
dentro systemctl start "$UNIDADE"
inserir d 3
esperar 60 "as linhas não chegaram antes do upgrade" entregues 14
PID=$(propriedade MainPID)
wait "$PID_PACOTE2" || { cat "$TRABALHO/pacote-1.1.0+2.txt" >&2; PID_PACOTE2=""; falhar "o pacote 1.1.0+2 não foi gerado"; }
PID_PACOTE2=""
tail -n 20 "$TRABALHO/pacote-1.1.0+2.txt"
copiar "$(deb 1.1.0+2)" /root/v2.deb
dentro dpkg -i --force-confold /root/v2.deb
[ "$(dentro dpkg-query -W -f='${Version}' trivologerrortransfer)" = 1.1.0+2 ] || falhar "versão não atualizada"
[ "$(propriedade ActiveState)" = active ] || falhar "o serviço não está ativo depois do upgrade"
[ "$(propriedade MainPID)" != "$PID" ] || falhar "o upgrade não reiniciou o serviço"
inserir e 3
esperar 60 "as linhas não chegaram depois do upgrade" entregues 17
[ "$(pendentes)" = 0 ] || falhar "linhas pendentes no banco"
duplicadas=$(recebidos | sort | uniq -d)
[ -z "$duplicadas" ] || falhar "linhas entregues duas vezes: $duplicadas"
[ "$(recebidos | sort -u | wc -l)" = 17 ] || falhar "o coletor não guardou as 17 linhas distintas"

etapa "dpkg -r: nada rodando, unidade removida"
dentro dpkg -r trivologerrortransfer
[ "$(propriedade ActiveState)" = inactive ] || falhar "o serviço ainda está ativo"
! dentro pgrep -u trivolog >/dev/null || falhar "há processos do trivolog depois da remoção"
! dentro test -e /lib/systemd/system/$UNIDADE || falhar "a unidade ficou"
! dentro test -e /etc/systemd/system/multi-user.target.wants/$UNIDADE || falhar "a unidade ficou habilitada"
[ "$(propriedade LoadState)" = not-found ] || falhar "o systemd ainda conhece a unidade"
dentro test -f /etc/TrivoLogErrorTransfer/TrivoLogErrorTransfer.conf || falhar "dpkg -r não deve apagar os ajustes"

etapa "dpkg --purge: log e usuário removidos"
dentro dpkg --purge trivologerrortransfer
! dentro test -e /var/log/TrivoLogErrorTransfer || falhar "o diretório de log ficou"
! dentro id trivolog >/dev/null 2>&1 || falhar "o usuário trivolog ficou"
! dentro test -e /etc/TrivoLogErrorTransfer/TrivoLogErrorTransfer.conf || falhar "o arquivo de ajustes ficou"

etapa "lintian (1.1.0)"
wait "$PID_LINTIAN1" || { cat "$TRABALHO/lintian-1.1.0.txt" >&2; PID_LINTIAN1=""; falhar "lintian recusou o pacote 1.1.0"; }
PID_LINTIAN1=""
cat "$TRABALHO/lintian-1.1.0.txt"

etapa "Tudo certo"
dentro journalctl -u "$UNIDADE" -o cat | tail -n 15
