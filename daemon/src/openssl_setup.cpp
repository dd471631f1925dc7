// OpenSSL's one-time set-up, done at start-up rather than in a first exchange.
#include "openssl_setup.hpp"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace glossd {
namespace {

// One kind of algorithm, and whether an algorithm of that kind can be fetched by
// a given name and properties.
template <typename Method, Method* (*fetch)(OSSL_LIB_CTX*, const char*, const char*), void (*release)(Method*)>
bool fetches(const char* name, const char* properties) {
    Method* method = fetch(nullptr, name, properties);
    release(method);
    return method != nullptr;
}

struct Operation {
    int id;
    bool (*fetchesByName)(const char* name, const char* properties);
};

// What TLS fetches by name as it needs it: digests, ciphers, MACs, key exchanges,
// signatures and the rest.
constexpr Operation kOperations[] = {
    {OSSL_OP_DIGEST, &fetches<EVP_MD, &EVP_MD_fetch, &EVP_MD_free>},
    {OSSL_OP_CIPHER, &fetches<EVP_CIPHER, &EVP_CIPHER_fetch, &EVP_CIPHER_free>},
    {OSSL_OP_MAC, &fetches<EVP_MAC, &EVP_MAC_fetch, &EVP_MAC_free>},
    {OSSL_OP_KDF, &fetches<EVP_KDF, &EVP_KDF_fetch, &EVP_KDF_free>},
    {OSSL_OP_RAND, &fetches<EVP_RAND, &EVP_RAND_fetch, &EVP_RAND_free>},
    {OSSL_OP_KEYMGMT, &fetches<EVP_KEYMGMT, &EVP_KEYMGMT_fetch, &EVP_KEYMGMT_free>},
    {OSSL_OP_KEYEXCH, &fetches<EVP_KEYEXCH, &EVP_KEYEXCH_fetch, &EVP_KEYEXCH_free>},
    {OSSL_OP_SIGNATURE, &fetches<EVP_SIGNATURE, &EVP_SIGNATURE_fetch, &EVP_SIGNATURE_free>},
    {OSSL_OP_KEM, &fetches<EVP_KEM, &EVP_KEM_fetch, &EVP_KEM_free>},
    {OSSL_OP_ASYM_CIPHER, &fetches<EVP_ASYM_CIPHER, &EVP_ASYM_CIPHER_fetch, &EVP_ASYM_CIPHER_free>},
};

// The library maps every algorithm name it knows, its older names included, to a
// number, filling the map once, on first use, without checking that each name went
// in. A name that did not leaves its algorithm unreachable by that name, or split
// over two numbers and so unreachable by any (until a restart). Hence each name of
// each algorithm `provider` offers must fetch, asked for with the properties the
// provider gives it (whatever default properties a configuration may set);
// `complete` is cleared if one does not.
int providerNamesFetch(OSSL_PROVIDER* provider, void* complete) {
    for (const Operation& operation : kOperations) {
        int noStore = 0;
        const OSSL_ALGORITHM* const algorithms = OSSL_PROVIDER_query_operation(provider, operation.id, &noStore);
        for (const OSSL_ALGORITHM* algorithm = algorithms; algorithm != nullptr && algorithm->algorithm_names != nullptr;
             ++algorithm) {
            std::string_view names = algorithm->algorithm_names;  // "NAME:ALIAS:...:OID"
            while (!names.empty()) {
                const std::string_view name = names.substr(0, names.find(':'));
                names.remove_prefix(std::min(names.size(), name.size() + 1));
                std::array<char, 128> terminated{};
                if (name.empty() || name.size() >= terminated.size()) {
                    continue;
                }
                name.copy(terminated.data(), name.size());
                if (!operation.fetchesByName(terminated.data(), algorithm->property_definition)) {
                    *static_cast<bool*>(complete) = false;
                }
            }
        }
        OSSL_PROVIDER_unquery_operation(provider, operation.id, algorithms);
    }
    return 1;
}

}  // namespace

bool loadOpensslConfiguration() {
    std::unique_ptr<OPENSSL_INIT_SETTINGS, decltype(&OPENSSL_INIT_free)> settings(OPENSSL_INIT_new(),
                                                                                   &OPENSSL_INIT_free);
    if (!settings) {
        return false;
    }
    OPENSSL_INIT_set_config_file_flags(settings.get(), CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE);
    return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, settings.get()) == 1;
}

// OpenSSL sets up its random generator and fetches its algorithms on first use,
// and some of that set-up, once failed (say, for want of memory), stays failed:
// every later exchange would fail until a restart. So it is done here, at
// start-up, where a failure ends the daemon instead.
bool setUpOpenssl() {
    // The TLS library's own set-up, which libcurl's set-up starts but does not
    // check: should it have failed, the library would go on to use a default
    // context that was never made (and crash on its missing lock).
    if (OPENSSL_init_ssl(0, nullptr) != 1 || OSSL_LIB_CTX_get0_global_default() == nullptr) {
        return false;
    }
    std::array<unsigned char, 32> bytes;
    if (RAND_bytes(bytes.data(), bytes.size()) != 1 || RAND_priv_bytes(bytes.data(), bytes.size()) != 1) {
        return false;
    }
    // Every algorithm the providers offer, fetched by each of its names (see
    // providerNamesFetch), and so set up once for the exchanges to come.
    bool namesFetch = true;
    OSSL_PROVIDER_do_all(nullptr, &providerNamesFetch, &namesFetch);
    if (!namesFetch) {
        return false;
    }
    // Certificate checks look a signature's digest up by number in the library's
    // older table of names, which its set-up fills once without checking: a digest
    // that failed to go in would make every certificate signed with it count as too
    // weak, and so fail every later exchange.
    for (const int digest : {NID_sha1, NID_sha224, NID_sha256, NID_sha384, NID_sha512}) {
        if (EVP_get_digestbynid(digest) == nullptr) {
            return false;
        }
    }
    OSSL_DECODER_do_all_provided(nullptr, [](OSSL_DECODER*, void*) {}, nullptr);
    OSSL_ENCODER_do_all_provided(nullptr, [](OSSL_ENCODER*, void*) {}, nullptr);
    for (const char* name : {"TLS13-KDF", "TLS1-PRF", "HKDF"}) {
        EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
        if (kdf == nullptr) {
            return false;
        }
        EVP_KDF_free(kdf);
    }
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac == nullptr) {
        return false;
    }
    EVP_MAC_free(hmac);
    // Decoding a public key, as loading CA certificates and the service's chain does.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                            &EVP_PKEY_free);
    unsigned char* der = nullptr;
    const int derBytes = key ? i2d_PUBKEY(key.get(), &der) : -1;
    if (derBytes <= 0) {
        return false;
    }
    const unsigned char* cursor = der;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> decoded(d2i_PUBKEY(nullptr, &cursor, derBytes),
                                                                &EVP_PKEY_free);
    OPENSSL_free(der);
    if (!decoded) {
        return false;
    }
    // A client hello written into memory: the context, cipher and signature
    // tables and a key share, as the first real exchange would make them.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context) {
        return false;
    }
    std::unique_ptr<SSL, decltype(&SSL_free)> connection(SSL_new(context.get()), &SSL_free);
    BIO* toServer = BIO_new(BIO_s_mem());
    BIO* fromServer = BIO_new(BIO_s_mem());
    if (!connection || toServer == nullptr || fromServer == nullptr) {
        BIO_free(toServer);
        BIO_free(fromServer);
        return false;
    }
    SSL_set_bio(connection.get(), fromServer, toServer);  // the connection owns both now
    const int result = SSL_connect(connection.get());
    const bool helloWritten = result < 0 && SSL_get_error(connection.get(), result) == SSL_ERROR_WANT_READ &&
                              BIO_ctrl_pending(toServer) > 0;
    ERR_clear_error();
    return helloWritten;
}

}  // namespace glossd
