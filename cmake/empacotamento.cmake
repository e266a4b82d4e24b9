# Installation and the Debian package.
#
# Without TRIVO_DIRETORIO_CONFIGURACAO the programs go into one directory under the prefix,
# where the service finds its configuration and settings beside its executable:
#   cmake --install build --prefix /opt          -> /opt/TrivoLogErrorTransfer/...
# With it (scripts/pacote.sh sets /etc/TrivoLogErrorTransfer) the layout is Debian's: the
# programs under /usr/lib/trivologerrortransfer, the settings a conffile in /etc, the unit in
# /lib/systemd/system, samples, copyright and changelog under /usr/share/doc:
#   cpack --config build/CPackConfig.cmake -G DEB -> one .deb per component
set(TRIVO_DIRETORIO_PROGRAMA "TrivoLogErrorTransfer" CACHE STRING
    "The program directory under the install prefix (an installation by hand)")
set(TRIVO_VERSAO_PACOTE "${PROJECT_VERSION}" CACHE STRING "Version of the Debian packages")
set(TRIVO_MANTENEDOR "Trivo <suporte@trivo.com.br>" CACHE STRING "Maintainer of the Debian packages")

set(TRIVO_COMPONENTES service)
if(TRIVO_DIRETORIO_CONFIGURACAO)
  set(pacoteServico trivologerrortransfer)
  set(programas lib/${pacoteServico})
  set(documentos share/doc/${pacoteServico})
  set(TRIVO_EXECUTAVEL_INSTALADO /usr/${programas}/TrivoLogErrorTransfer)
  set(debian ${PROJECT_SOURCE_DIR}/packaging/debian)

  # The unit, written by the same generator as -INSTALL.
  add_custom_command(OUTPUT TrivoLogErrorTransferService.service
    COMMAND gerarUnidade ${TRIVO_EXECUTAVEL_INSTALADO} ${TRIVO_DIRETORIO_CONFIGURACAO} trivolog 360
            > TrivoLogErrorTransferService.service
    DEPENDS gerarUnidade VERBATIM)
  configure_file(${debian}/changelog.in changelog @ONLY)
  add_custom_command(OUTPUT changelog.gz
    COMMAND gzip -9nc changelog > changelog.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
  add_custom_target(arquivosPacote ALL DEPENDS
    ${CMAKE_CURRENT_BINARY_DIR}/TrivoLogErrorTransferService.service ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)

  install(TARGETS TrivoLogErrorTransfer RUNTIME DESTINATION ${programas} COMPONENT service)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TrivoLogErrorTransferService.service
          DESTINATION /lib/systemd/system COMPONENT service)
  install(FILES ${debian}/TrivoLogErrorTransfer.conf DESTINATION ${TRIVO_DIRETORIO_CONFIGURACAO} COMPONENT service)
  # A blank caminhoLog means LOG/ of the configuration directory: it leads to the log directory.
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${TRIVO_DIRETORIO_CONFIGURACAO}\")
                file(CREATE_LINK /var/log/TrivoLogErrorTransfer \"\$ENV{DESTDIR}${TRIVO_DIRETORIO_CONFIGURACAO}/LOG\" SYMBOLIC)"
          COMPONENT service)
  install(FILES README.md ${debian}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${documentos} COMPONENT service)
  install(FILES ${debian}/TrivoConfiguracao.xml ${debian}/TrivoLogErrorTransfer.conf
          DESTINATION ${documentos}/examples COMPONENT service)
  foreach(componente IN ITEMS collector dialogo)
    install(FILES ${debian}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
            DESTINATION share/doc/${pacoteServico}-${componente} COMPONENT ${componente})
  endforeach()
  set(destinoColetor bin)
  # The dialogs' module goes beside the service's executable, which loads it where a display is.
  set(destinoDialogos ${programas})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # The settings file is the administrator's once installed: dpkg keeps its changes.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "${TRIVO_DIRETORIO_CONFIGURACAO}/TrivoLogErrorTransfer.conf\n")
  set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${debian}/postinst ${debian}/prerm ${debian}/postrm
      ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
  set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
else()
  install(TARGETS TrivoLogErrorTransfer RUNTIME DESTINATION ${TRIVO_DIRETORIO_PROGRAMA} COMPONENT service)
  install(FILES README.md DESTINATION ${TRIVO_DIRETORIO_PROGRAMA} COMPONENT service)
  set(destinoColetor ${TRIVO_DIRETORIO_PROGRAMA})
  set(destinoDialogos ${TRIVO_DIRETORIO_PROGRAMA})
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt)
endif()

if(TARGET TrivoLogErrorCollector)
  install(TARGETS TrivoLogErrorCollector RUNTIME DESTINATION ${destinoColetor} COMPONENT collector)
  list(APPEND TRIVO_COMPONENTES collector)
endif()
if(TARGET dialogo)
  install(TARGETS dialogo RUNTIME DESTINATION ${destinoDialogos} COMPONENT dialogo)
  install(TARGETS trivoDialogos LIBRARY DESTINATION ${destinoDialogos} COMPONENT dialogo)
  list(APPEND TRIVO_COMPONENTES dialogo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trivologerrortransfer)
set(CPACK_PACKAGE_VERSION ${TRIVO_VERSAO_PACOTE})
set(CPACK_PACKAGE_VENDOR "Trivo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Trivo Log Error Transfer: envia os registros de LOGERROR ao endpoint de coleta")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${TRIVO_COMPONENTES})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TRIVO_MANTENEDOR}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the programs link is found by dpkg-shlibdeps; the Firebird client is loaded at run
# time by name (dlopen), so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME trivologerrortransfer)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "libfbclient2, adduser")
# CPack puts the summary first: these are the extended descriptions.
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "Serviço systemd que coleta as linhas de LOGERROR dos bancos Firebird
do sistema Trivo e as envia como documentos XML a um endpoint HTTP.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "trivologerrortransfer-dialogo")
set(CPACK_DEBIAN_COLLECTOR_PACKAGE_NAME trivologerrortransfer-collector)
set(CPACK_DEBIAN_COLLECTOR_DESCRIPTION "Endpoint HTTP de referência que recebe e guarda os documentos de
LOGERROR, para testes e demonstrações do serviço.")
set(CPACK_DEBIAN_DIALOGO_PACKAGE_NAME trivologerrortransfer-dialogo)
set(CPACK_DEBIAN_DIALOGO_DESCRIPTION "O módulo dos diálogos do sistema (Qt), que o serviço carrega quando há
tela, e o visualizador dialogo.")
include(CPack)
