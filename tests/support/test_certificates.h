#pragma once
// Certificates for the local HTTPS services of tests and of the dev service, made
// with OpenSSL's X509 calls (EC P-256 keys, SHA-256 signatures): an authority and
// a server certificate it signs, written as PEM files into a directory:
//   ca.pem, ca-key.pem       the authority (the client's CA file)
//   server.pem, server-key.pem
// The server certificate names "127.0.0.1" and "localhost", or for the TLS tests
// another name or a validity that has ended.

#include <string>

namespace thornvex_test {

enum class ServerCertificate {
    Valid,
    // Issued to "example.invalid" only.
    OtherName,
    // Valid for the right names, but it ended yesterday.
    Expired,
};

struct CertificateFiles {
    std::string caFile;
    std::string certificateFile;
    std::string keyFile;
};

// Writes the four files into `directory` (which must exist), replacing any there.
bool makeCertificates(const std::string& directory, ServerCertificate kind, CertificateFiles& files,
                      std::string& error);

// The files of `directory` when all four are there; else makes them (kind Valid).
bool keepCertificates(const std::string& directory, CertificateFiles& files, std::string& error);

}  // namespace thornvex_test
