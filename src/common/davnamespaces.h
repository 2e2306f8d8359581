#pragma once

// WebDAV vendor namespaces, shared by the client and the test server.
#define TW_DAV_NAMESPACE "http://tarnwick.org/ns"
#define TW_DAV_PREFIX "tw"
#define QM_DAV_NAMESPACE "http://quillmere.org/ns"
#define QM_DAV_PREFIX "qm"
#define OCS_DAV_NAMESPACE "http://tarnwick.org/ns/ocs"
#define OCS_DAV_PREFIX "ocs"
