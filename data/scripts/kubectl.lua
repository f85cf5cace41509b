-- kubectl: the cluster configuration in $KUBECONFIG (one file, or each file of a list set in the shell
-- start-up files) or ~/.kube/config. It holds the clusters' credentials, so the profile stays off until the
-- user enables it. The caches beside it are left out.
sb_profile({
    name = "kubectl",
    description = "kubectl clusters, contexts and their credentials (off until enabled)",
    icon = "kubernetes.svg",
    files = {"%KUBECONFIG%", "%USERPROFILE%/.kube/config"},
    off = true,
})
