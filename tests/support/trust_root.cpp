// Test helper: adds a certificate authority to (or removes it from) the current
// user's "Root" store of the Wine prefix, as a Windows installer would, so that a
// local HTTPS test server signed by that authority is trusted by WinHTTP.
// Usage: trust_root add|remove FILE.pem   (exit code 0 on success)
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>
#include <string.h>

#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "add") != 0 && strcmp(argv[1], "remove") != 0)) {
        fputs("usage: trust_root add|remove FILE.pem\n", stderr);
        return 2;
    }
    FILE *file = fopen(argv[2], "rb");
    if (!file) {
        fprintf(stderr, "trust_root: cannot open %s\n", argv[2]);
        return 1;
    }
    std::vector<char> pem;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0)
        pem.insert(pem.end(), buf, buf + n);
    fclose(file);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), (DWORD)pem.size(), CRYPT_STRING_BASE64HEADER, NULL, &size, NULL, NULL)) {
        fprintf(stderr, "trust_root: not a PEM certificate (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.data(), (DWORD)pem.size(), CRYPT_STRING_BASE64HEADER, der.data(), &size, NULL, NULL);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    if (!store) {
        fprintf(stderr, "trust_root: cannot open the Root store (error %lu)\n", GetLastError());
        return 1;
    }
    int ok;
    if (strcmp(argv[1], "add") == 0) {
        ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    } else {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
        PCCERT_CONTEXT found =
            wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, NULL) : NULL;
        ok = !found || CertDeleteCertificateFromStore(found);  // deleting frees the found context
        if (wanted)
            CertFreeCertificateContext(wanted);
    }
    if (!ok)
        fprintf(stderr, "trust_root: %s failed (error %lu)\n", argv[1], GetLastError());
    CertCloseStore(store, 0);
    return ok ? 0 : 1;
}
