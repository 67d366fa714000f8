// Test support: lets tests trust the certificate of their own HTTPS server.
// Verification stays on; the file only replaces the system's list of trusted
// authorities. Not for use by the program.
#pragma once

#include <string>

namespace korvessa {

// Empty path: back to the system's list.
void TrustCertificateFileForTesting(std::string pemPath);

}  // namespace korvessa
