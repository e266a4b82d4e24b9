#pragma once

#include <filesystem>
#include <functional>

// Where log-error documents are written: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path diretorioTemporario();

// A number from 0 to 99999 from the process-wide random source (seeded once; any thread).
int sortearNumeroDocumento();

// Creates, empty and exclusively (O_EXCL), the file "logErroTransfer_<n>.xml" in diretorio,
// drawing n from sortear and drawing again while the name is taken, so that a document of
// another worker or process is never overwritten. Returns the path of the created file,
// which the caller then owns. Throws std::runtime_error naming the file when it cannot be
// created for another reason, or when every draw of a long run met a taken name.
std::filesystem::path criarArquivoDocumento(const std::filesystem::path& diretorio,
                                            const std::function<int()>& sortear = sortearNumeroDocumento);
