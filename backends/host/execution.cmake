# Worker pool and kernel execution sources of host_backend_core.
