#include "translation.hpp"

#include <curl/curl.h>
#ifdef GLOSSD_WARM_OPENSSL
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#endif

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "log.hpp"

namespace glossd {
namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

constexpr long kLimitSeconds = 5;

// The share handle: one per process, made at start-up and never cleaned up. Its
// DNS and connection caches outlive each request's easy handle, so a run of
// requests keeps one connection, and so one TLS handshake, for as long as the
// service keeps it open. Exchanges never overlap (the result mutex serialises
// them), but libcurl still asks for locks, one per kind of data.
//
// TLS sessions are not kept for resuming on a new connection: libcurl's session
// cache, when an allocation fails while it stores a session, frees a pointer it
// never allocated. A new connection, which is rare, costs a full handshake instead.
CURLSH* share = nullptr;
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

#ifdef GLOSSD_WARM_OPENSSL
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

// The TLS library reads its configuration file once, during its own set-up, and
// by default goes on whatever fails while applying it: a module that could not
// be registered for want of memory leaves its section unapplied (the system's
// TLS settings, its providers) and every later exchange failing until a restart.
// Loaded here first, with failures reported, such a start ends the daemon
// instead; a configuration file that does not exist is still no error.
bool loadTlsConfiguration() {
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
bool warmTls() {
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
#endif

// One HTTPS POST; returns the answer's body or the error text that replaces it.
std::string exchange(const DaemonSettings& settings, const std::string& body) {
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        return std::string(kInitFailedText);
    }
    HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!headers) {
        // Posting without the content type would be a different request; fail it.
        return std::string(kRequestFailedText);
    }
    ResponseBuffer response{{}, settings.maxAnswerBytes};
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    // Timeouts must not use SIGALRM: signals from a request thread would reach
    // whichever thread the kernel picks.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // We read no environment: an "https_proxy" meant for other programs must not
    // redirect our requests.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // see the share handle
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kLimitSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kLimitSeconds);
    curl_easy_setopt(curl, CURLOPT_URL, settings.endpoint.url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // No POSTFIELDSIZE: the body ends at its first zero byte, as clients expect.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendResponse);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    // An answer announced as too large fails before its body is read at all.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxAnswerBytes));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    if (!settings.endpoint.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.endpoint.caFile.c_str());
    }
    if (curl_easy_perform(curl) != CURLE_OK) {
        return std::string(kRequestFailedText);
    }
    return std::move(response.bytes);
}

}  // namespace

bool setUpTranslations() {
#ifdef GLOSSD_WARM_OPENSSL
    // Before libcurl's set-up, which would load the configuration unchecked.
    if (!loadTlsConfiguration()) {
        writeStderrLine({"TLS set-up failed"});
        return false;
    }
#endif
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        writeStderrLine({"curl_global_init failed"});
        return false;
    }
#ifdef GLOSSD_WARM_OPENSSL
    if (!warmTls()) {
        writeStderrLine({"TLS set-up failed"});
        return false;
    }
#endif
    share = curl_share_init();
    if (share == nullptr || curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
        writeStderrLine({"curl_share_init failed"});
        return false;
    }
    return true;
}

std::string serviceUrl(std::string_view host) {
    std::string url = "https://";
    url += host;
    url += "/e2/translate/v1";
    return url;
}

std::size_t appendResponse(char* data, std::size_t size, std::size_t count, void* response) {
    auto& buffer = *static_cast<ResponseBuffer*>(response);
    const std::size_t bytes = size * count;
    if (bytes > buffer.limit - buffer.bytes.size()) {
        return 0;  // too large to keep: the exchange fails now, not when memory runs out
    }
    try {
        // Grow by doubling, but never past the limit: an answer at the limit takes
        // no more memory than the limit.
        const std::size_t needed = buffer.bytes.size() + bytes;
        if (needed > buffer.bytes.capacity()) {
            const std::size_t doubled = 2 * buffer.bytes.capacity();
            buffer.bytes.reserve(needed > doubled ? needed : (doubled < buffer.limit ? doubled : buffer.limit));
        }
        buffer.bytes.append(data, bytes);
    } catch (const std::bad_alloc&) {
        return 0;  // an answer we cannot hold fails the exchange instead of the process
    }
    return bytes;
}

void runTranslation(Daemon& daemon, const std::string& body) {
    // Should memory run out, std::bad_alloc ends this request thread alone (with a
    // line on standard error) and the result stays as it was.
    daemon.result.withLock(
        [&](std::string& result) { SharedResult::replace(result, exchange(daemon.settings, body)); });
}

}  // namespace glossd
