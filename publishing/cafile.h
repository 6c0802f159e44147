// The CA file a TLS connection checks the broker with, looked at before any connection: the
// TLS library reads it only when connecting, and a folder, a key or a DER file would then
// fail each attempt with no more than "TLS failed".
//
//   -----BEGIN CERTIFICATE-----          one or more blocks; "TRUSTED CERTIFICATE" and
//   MIIBkTCCATegAwIBAgIU...              "X509 CERTIFICATE" are taken too. The base64 text
//   -----END CERTIFICATE-----            is the DER of SEQUENCE { tbs, algorithm, signature }.
#pragma once

#include <string>

// "" when path is a readable regular file whose PEM certificate blocks are all whole, and
// there is at least one; else a sentence saying what is wrong with it.
std::string CheckCaFile(const std::string &path);
