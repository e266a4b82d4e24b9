// The hand-written peer of the drain benchmark: the service's job done the simplest way on a
// Firebird driver, to compare with. Pending rows 500 at a time in ID order, one document per
// block, posted as the multipart part "arquivo"; after a 200 each row is marked by its own
// UPDATE and the block is committed. Prints "par: N linhas em S s = R linhas/s".
//   node drenarPar.js <database file on 127.0.0.1:3050> <upload URL>
// node-firebird comes from npm (scripts/bench.sh installs it beside this file).
'use strict';
const Firebird = require('node-firebird');
const fs = require('fs');

const [arquivoBanco, url] = process.argv.slice(2);
const senha = fs.readFileSync('/etc/firebird/3.0/SYSDBA.password', 'utf8').match(/ISC_PASSWORD="?([^"\n]*)/)[1];
const colunas = [
  ['dataHora', 'DATAHORA'], ['codEmpresa', 'CODEMPRESA'], ['empresa', 'EMPRESA'], ['codOperador', 'CODOPERADOR'],
  ['operador', 'OPERADOR'], ['bancoUrl', 'BANCO_URL'], ['bancoVersao', 'BANCO_VERSAO'],
  ['bancoIdScript', 'BANCO_IDSCRIPT'], ['bancoAtualizacao', 'BANCO_ATUALIZACAO'], ['moduloTitulo', 'MODULO_TITULO'],
  ['moduloExecutavel', 'MODULO_EXECUTAVEL'], ['moduloVersao', 'MODULO_VERSAO'], ['formTitulo', 'FORM_TITULO'],
  ['formName', 'FORM_NAME'], ['formClass', 'FORM_CLASS'], ['activeControlName', 'ACTIVECONTROL_NAME'],
  ['activeControlClass', 'ACTIVECONTROL_CLASS'], ['errorClass', 'ERROR_CLASS'], ['errorCode', 'ERROR_CODE'],
  ['errorMessage', 'ERROR_MESSAGE'], ['errorTraduzido', 'ERROR_TRADUZIDO'],
];

const p = (f) => new Promise((ok, falha) => f((erro, valor) => (erro ? falha(erro) : ok(valor))));
const doisDigitos = (n) => String(n).padStart(2, '0');
function texto(valor) {
  if (valor === null || valor === undefined) return '';
  if (valor instanceof Date) {
    return `${valor.getFullYear()}-${doisDigitos(valor.getMonth() + 1)}-${doisDigitos(valor.getDate())}T` +
      `${doisDigitos(valor.getHours())}:${doisDigitos(valor.getMinutes())}:${doisDigitos(valor.getSeconds())}`;
  }
  return String(valor).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}
function documento(linhas) {
  const partes = ['<?xml version="1.0" encoding="UTF-8"?><trivoLogError><empresa><chaveEmpresa>',
    'PAR</chaveEmpresa><cnpjEmpresa>12345678000199</cnpjEmpresa></empresa><logErrors>'];
  for (const linha of linhas) {
    partes.push('<logError>');
    for (const [elemento, coluna] of colunas) partes.push(`<${elemento}>${texto(linha[coluna])}</${elemento}>`);
    partes.push('</logError>');
  }
  partes.push('</logErrors></trivoLogError>');
  return partes.join('');
}
async function enviar(xml, numero) {
  const formulario = new FormData();
  formulario.append('arquivo', new Blob([xml], { type: 'text/xml' }), `logErroTransfer_${numero}.xml`);
  const resposta = await fetch(url, { method: 'POST', body: formulario });
  await resposta.arrayBuffer();
  if (resposta.status !== 200) throw new Error(`envio recusado: ${resposta.status}`);
}

async function main() {
  const inicio = process.hrtime.bigint();
  const banco = await p((cb) => Firebird.attach({ host: '127.0.0.1', port: 3050, database: arquivoBanco,
    user: 'SYSDBA', password: senha, encoding: 'UTF8' }, cb));
  let total = 0;
  for (let bloco = 1; ; ++bloco) {
    const transacao = await p((cb) => banco.transaction(Firebird.ISOLATION_READ_COMMITTED, cb));
    const linhas = await p((cb) => transacao.query(
      "SELECT FIRST 500 * FROM LOGERROR WHERE IMPORTADO = 'N' ORDER BY ID", [], cb));
    if (linhas.length === 0) {
      await p((cb) => transacao.commit(cb));
      break;
    }
    await enviar(documento(linhas), bloco);
    for (const linha of linhas) {
      await p((cb) => transacao.query("UPDATE LOGERROR SET IMPORTADO = 'S' WHERE ID = ?", [linha.ID], cb));
    }
    await p((cb) => transacao.commit(cb));
    total += linhas.length;
  }
  await p((cb) => banco.detach(cb));
  const segundos = Number(process.hrtime.bigint() - inicio) / 1e9;
  const cpu = process.cpuUsage();
  console.log(`par: ${total} linhas em ${segundos.toFixed(3)} s = ${Math.round(total / segundos)} linhas/s; ` +
    `cpu ${((cpu.user + cpu.system) / 1e6).toFixed(3)} s`);
}
main().catch((erro) => { console.error(`drenarPar: ${erro.message}`); process.exit(1); });
