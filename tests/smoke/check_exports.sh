#!/usr/bin/env bash
# Checks the shared module as a host's loader sees it:
#   - its dynamic symbol table defines exactly the entry points, nothing else;
#   - it needs no shared library but the C and C++ runtime (and, in sanitizer
#     builds, the sanitizer runtimes);
#   - it is of the ELF class of the build (ELF32 for the 32-bit build).
# Usage: check_exports.sh MODULE ELF_CLASS SANITIZERS [NM [READELF]]
set -euo pipefail
export LC_ALL=C

module=$1
elf_class=$2
sanitizers=${3:-}
nm_tool=${4:-nm}
readelf_tool=${5:-readelf}
[[ -x "$nm_tool" ]] || nm_tool="nm"
[[ -x "$readelf_tool" ]] || readelf_tool="readelf"

one_line() { tr '\n' ' ' <<<"$1" | sed 's/ *$//'; }

failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

expected_symbols="VwGetRtns VwAllocProc VwFreeProc VwSetUser VwLocalUp VwLocalDown VwSetSoRtn
VwDoSpecial VwGetSectionData VwSetSectionData VwStreamReadRecord VwGetInfo VwGetData VwSetData
VwStreamOpen VwStreamSection VwStreamRead VwStreamTell VwStreamSeek VwStreamClose
ChunkRead ChunkSeek ChunkTell ChunkClose VwModuleEntry"

[[ -f "$module" ]] || { echo "FAIL: no module at $module" >&2; exit 1; }

# Defined dynamic symbols, by name. Version-script node symbols (type A,
# absolute, no address) are not code and are left out.
defined=$("$nm_tool" -D --defined-only "$module" | awk '$2 != "A" { print $NF }' |
    sed 's/@.*//' | sort -u)
expected=$(tr ' ' '\n' <<<"$expected_symbols" | tr -s '\n' | sort -u)

unexpected=$(comm -23 <(echo "$defined") <(echo "$expected"))
missing=$(comm -13 <(echo "$defined") <(echo "$expected"))
[[ -z "$unexpected" ]] || fail "exported but not an entry point: $(one_line "$unexpected")"
[[ -z "$missing" ]] || fail "entry points not exported: $(one_line "$missing")"

# Every entry point is a function in the text section.
while read -r _ type name; do
    name=${name%%@*}
    if grep -qx "$name" <<<"$expected" && [[ "$type" != "T" ]]; then
        fail "$name has symbol type $type, not T"
    fi
done < <("$nm_tool" -D --defined-only "$module" | awk '$2 != "A"')

# Shared libraries the module needs.
allowed='^(libc\.so\.[0-9]+|libm\.so\.[0-9]+|libstdc\+\+\.so\.[0-9]+|libgcc_s\.so\.[0-9]+|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$'
if [[ -n "$sanitizers" ]]; then
    allowed='^(libc\.so\.[0-9]+|libm\.so\.[0-9]+|libstdc\+\+\.so\.[0-9]+|libgcc_s\.so\.[0-9]+|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|lib(a|ub|t|l|hwa)san\.so\.[0-9]+)$'
fi
needed=$("$readelf_tool" -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
[[ -n "$needed" ]] || fail "no NEEDED entries found (is $module a shared object?)"
for library in $needed; do
    [[ "$library" =~ $allowed ]] || fail "needs $library, which is not the C or C++ runtime"
done

# ELF class of the build.
class=$("$readelf_tool" -h "$module" | awk '/Class:/ { print $2 }')
[[ "$class" == "$elf_class" ]] || fail "module is $class, expected $elf_class"

if ((failed)); then
    exit 1
fi
echo "module_exports: $(wc -l <<<"$defined") entry points exported; needs: $(one_line "$needed")"
