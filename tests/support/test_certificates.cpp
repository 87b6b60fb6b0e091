/*
 * Builds a small certificate chain in memory and writes it out as PEM. makeCertificates() creates
 * two fresh keys, a self-signed authority and a server certificate signed with the authority's
 * key, varying names or dates by the kind asked for. keepCertificates() reuses a directory that
 * already holds the whole set and otherwise has makeCertificates() fill it. Failures come back as
 * false, with a message in the caller's error string.
 */
#include "tests/support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace thornvex_test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using Certificate = std::unique_ptr<X509, void (*)(X509*)>;

constexpr long kDay = 86400;

// The result is null when OpenSSL cannot make the key; makeCertificates() checks for that before
// using it.
Key newKey() { return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// Some values are worked out from the two certificates: "hash" digests the subject's public key,
// and "keyid:always" copies the issuer's key identifier. So the subject's key must be set, and the
// issuer's own identifier added, before the call.
bool addExtension(X509* issuer, X509* subject, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) return false;
    const bool added = X509_add_ext(subject, extension, -1) == 1;
    // X509_add_ext() stores a copy, so the extension is freed here whether or not it was added.
    X509_EXTENSION_free(extension);
    return added;
}

// Writes the certificate when one is given and otherwise the key, unencrypted because no cipher is
// passed.
bool writePem(const std::string& path, X509* certificate, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    const bool written = certificate ? PEM_write_X509(file, certificate) == 1
                                     : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose() is evaluated first so that the file is closed even after a failed write. Its result
    // counts because buffered bytes may only reach the disk, and fail, at that point.
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool makeCertificates(const std::string& directory, ServerCertificate kind, CertificateFiles& files,
                      std::string& error) {
    Key caKey = newKey();
    Key serverKey = newKey();
    if (!caKey || !serverKey) {
        error = "cannot make an EC key";
        return false;
    }
    // The authority: self-signed, extensions added before signing.
    Certificate ca(X509_new(), &X509_free);
    {
        X509* x = ca.get();
        // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        // Starting a day back lets a clock that runs up to a day behind still accept the
        // certificate.
        X509_gmtime_adj(X509_getm_notBefore(x), -kDay);
        X509_gmtime_adj(X509_getm_notAfter(x), 3650 * kDay);
        X509_set_pubkey(x, caKey.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Thornvex Test Authority"), -1, -1, 0);
        // Subject and issuer are the same name, as a self-signed certificate requires.
        X509_set_issuer_name(x, name);
        if (!addExtension(x, x, NID_basic_constraints, "critical,CA:TRUE") ||
            !addExtension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign") ||
            !addExtension(x, x, NID_subject_key_identifier, "hash") || X509_sign(x, caKey.get(), EVP_sha256()) == 0) {
            error = "cannot make the authority's certificate";
            return false;
        }
    }
    const bool expired = kind == ServerCertificate::Expired;
    const char* altNames = kind == ServerCertificate::OtherName ? "DNS:example.invalid" : "IP:127.0.0.1,DNS:localhost";
    Certificate server(X509_new(), &X509_free);
    {
        X509* x = server.get();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 2);
        // The expired kind ran from ten days ago to one day ago, so its dates are in order and
        // only the end has passed.
        X509_gmtime_adj(X509_getm_notBefore(x), expired ? -10 * kDay : -kDay);
        X509_gmtime_adj(X509_getm_notAfter(x), expired ? -kDay : 825 * kDay);
        X509_set_pubkey(x, serverKey.get());
        X509_NAME* name = X509_get_subject_name(x);
        const char* commonName = kind == ServerCertificate::OtherName ? "example.invalid" : "127.0.0.1";
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                   0);
        // Must equal the authority's subject exactly, since a verifier finds the issuer by this
        // name.
        X509_set_issuer_name(x, X509_get_subject_name(ca.get()));
        if (!addExtension(ca.get(), x, NID_basic_constraints, "critical,CA:FALSE") ||
            !addExtension(ca.get(), x, NID_key_usage, "critical,digitalSignature") ||
            !addExtension(ca.get(), x, NID_ext_key_usage, "serverAuth") ||
            !addExtension(ca.get(), x, NID_subject_alt_name, altNames) ||
            !addExtension(ca.get(), x, NID_authority_key_identifier, "keyid:always") ||
            X509_sign(x, caKey.get(), EVP_sha256()) == 0) {
            error = "cannot make the server's certificate";
            return false;
        }
    }
    // The paths are filled in before writing, so after a failed write they may name files that are
    // absent or incomplete.
    files.caFile = directory + "/ca.pem";
    files.certificateFile = directory + "/server.pem";
    files.keyFile = directory + "/server-key.pem";
    if (!writePem(files.caFile, ca.get(), nullptr) || !writePem(directory + "/ca-key.pem", nullptr, caKey.get()) ||
        !writePem(files.certificateFile, server.get(), nullptr) || !writePem(files.keyFile, nullptr, serverKey.get())) {
        error = "cannot write the certificates into " + directory;
        return false;
    }
    return true;
}

bool keepCertificates(const std::string& directory, CertificateFiles& files, std::string& error) {
    std::error_code ec;
    bool all = true;
    // One missing file has all four made again, because a new authority cannot vouch for an old
    // server certificate. The error_code overload keeps a failing lookup from throwing.
    for (const char* name : {"ca.pem", "ca-key.pem", "server.pem", "server-key.pem"})
        all = all && std::filesystem::is_regular_file(directory + "/" + name, ec);
    if (!all) return makeCertificates(directory, ServerCertificate::Valid, files, error);
    files = {directory + "/ca.pem", directory + "/server.pem", directory + "/server-key.pem"};
    return true;
}

}  // namespace thornvex_test
