# The service the release talks to, and the names of the package's files. A package built for
# another service host or port (a test or development tree) says so in its file names, e.g.
# OrvaneBrowser-2.0.0-localhost-47443-setup.exe, so that it cannot pass for the release.
set(ORVANE_SHIPPED_SERVICE_HOST account.orvanebrowser.com)
set(ORVANE_SHIPPED_SERVICE_PORT 443)

# The start shared by the zip's, its folder's and the setup's names.
function(orvane_package_base version host port out_var)
    set(base OrvaneBrowser-${version})
    if(NOT (host STREQUAL ORVANE_SHIPPED_SERVICE_HOST AND port STREQUAL ORVANE_SHIPPED_SERVICE_PORT))
        # A host name may be an address with colons, which no Windows file name can hold.
        string(REGEX REPLACE "[^A-Za-z0-9.-]" "_" service "${host}-${port}")
        string(APPEND base -${service})
    endif()
    set(${out_var} ${base} PARENT_SCOPE)
endfunction()
