# Installation and the Debian package. Everything goes into one directory under the prefix,
# because the service finds its configuration and settings beside its executable:
#   cmake --install build --prefix /opt          -> /opt/TrivoLogErrorTransfer/...
#   cpack --config build/CPackConfig.cmake -G DEB -> one .deb per component
set(TRIVO_DIRETORIO_INSTALACAO "TrivoLogErrorTransfer" CACHE STRING
    "Directory under the install prefix that receives the programs")

install(TARGETS TrivoLogErrorTransfer RUNTIME DESTINATION ${TRIVO_DIRETORIO_INSTALACAO} COMPONENT service)
install(FILES README.md DESTINATION ${TRIVO_DIRETORIO_INSTALACAO} COMPONENT service)
set(TRIVO_COMPONENTES service)
if(TARGET TrivoLogErrorCollector)
  install(TARGETS TrivoLogErrorCollector RUNTIME DESTINATION ${TRIVO_DIRETORIO_INSTALACAO} COMPONENT collector)
  list(APPEND TRIVO_COMPONENTES collector)
endif()
if(TARGET dialogo)
  install(TARGETS dialogo RUNTIME DESTINATION ${TRIVO_DIRETORIO_INSTALACAO} COMPONENT dialogo)
  list(APPEND TRIVO_COMPONENTES dialogo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trivologerrortransfer)
set(CPACK_PACKAGE_VENDOR "Trivo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Trivo Log Error Transfer: envia os registros de LOGERROR ao endpoint de coleta")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${TRIVO_COMPONENTES})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Trivo")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# What the programs link is found by dpkg-shlibdeps; the Firebird client is loaded at run
# time by name (dlopen), so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME trivologerrortransfer)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "libfbclient2")
set(CPACK_DEBIAN_COLLECTOR_PACKAGE_NAME trivologerrortransfer-collector)
set(CPACK_DEBIAN_DIALOGO_PACKAGE_NAME trivologerrortransfer-dialogo)
include(CPack)
