#!/usr/bin/env python3
# Makes a top-level 2.0 folder document by hand, outside the client: the keys, the certificates, the key
# encryption and the signature with the openssl command line; gzip and AES-128-GCM (which "openssl enc"
# cannot do) with Python's own gzip and the cryptography package. Run once; its output is committed.
import base64, gzip, hashlib, json, os, subprocess, tempfile

here = os.path.dirname(os.path.abspath(__file__))
tmp = tempfile.mkdtemp()

def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout

def b64(raw):
    return base64.b64encode(raw).decode()

def out(name):
    return os.path.join(here, name)

# The server's authority (its public key is the server key) and alice's certificate from it.
openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(tmp, "ca.key"),
        "-out", out("server-ca.pem"), "-subj", "/CN=Fixture server", "-days", "3650")
openssl("genrsa", "-out", out("alice.key"), "2048")
openssl("req", "-new", "-key", out("alice.key"), "-subj", "/CN=alice", "-out", os.path.join(tmp, "alice.csr"))
with open(os.path.join(tmp, "ext"), "w") as ext:
    ext.write("keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=emailProtection\n")
openssl("x509", "-req", "-in", os.path.join(tmp, "alice.csr"), "-CA", out("server-ca.pem"),
        "-CAkey", os.path.join(tmp, "ca.key"), "-CAcreateserial", "-CAserial", os.path.join(tmp, "ca.srl"), "-days", "3650", "-sha256",
        "-extfile", os.path.join(tmp, "ext"), "-out", out("alice.pem"))
certificate = open(out("alice.pem")).read()

# The metadata key, its checksum, and the key encrypted for alice (OAEP with SHA-256 and MGF1 SHA-256).
metadata_key = openssl("rand", "16")
checksum = openssl("dgst", "-sha256", "-r", data=metadata_key).split()[0].decode()
encrypted_key = openssl("pkeyutl", "-encrypt", "-certin", "-inkey", out("alice.pem"),
                        "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256",
                        "-pkeyopt", "rsa_mgf1_md:sha256", data=metadata_key)

# The inner document: one file, one folder.
inner = {
    "counter": 1,
    "files": {"9f8c1e0b2a7d4c6e8f1a3b5c7d9e0f12": {
        "authenticationTag": b64(bytes(range(16))),
        "filename": "notes.txt",
        "key": b64(bytes(range(16, 32))),
        "mimetype": "text/plain",
        "nonce": b64(bytes(range(32, 48))),
    }},
    "folders": {"0a1b2c3d4e5f60718293a4b5c6d7e8f9": "Photos"},
    "keyChecksums": [checksum],
}
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
nonce = openssl("rand", "16")
sealed = AESGCM(metadata_key).encrypt(nonce, gzip.compress(json.dumps(inner).encode()), None)
tag = sealed[-16:]

document = {
    "metadata": {"authenticationTag": b64(tag), "ciphertext": b64(sealed) + "|" + b64(nonce), "nonce": b64(nonce)},
    "users": [{"certificate": certificate, "encryptedMetadataKey": b64(encrypted_key), "userId": "alice"}],
    "version": "2.0",
}
with open(out("metadata.json"), "w") as f:
    json.dump(document, f, indent=4)
    f.write("\n")

# The signature: detached CMS over the base64 of the compact document with its members in key order.
signed = b64(json.dumps(document, sort_keys=True, separators=(",", ":")).encode()).encode()
signature = openssl("cms", "-sign", "-binary", "-outform", "DER", "-signer", out("alice.pem"),
                    "-inkey", out("alice.key"), data=signed)
with open(out("signature.b64"), "w") as f:
    f.write(b64(signature) + "\n")
with open(out("metadata-key.b64"), "w") as f:
    f.write(b64(metadata_key) + "\n")
