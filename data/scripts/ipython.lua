-- IPython: the settings and start-up scripts of the default profile, in $IPYTHONDIR or ~/.ipython. The history
-- is in the "Shell history" profile; the kernel connection files (security) are left out.
local items = {"ipython_config.py", "ipython_kernel_config.py", "startup"}
sb_profile({
    name = "IPython",
    description = "IPython settings and start-up scripts",
    icon = "ipython.svg",
    folders = {"%IPYTHONDIR%/profile_default", "%USERPROFILE%/.ipython/profile_default"},
    markers = {"ipython_config.py", "ipython_kernel_config.py"},
    items = items,
})
