#!/bin/sh
# Fails unless every dynamic symbol that the library defines belongs to the
# kelvo:: API, and the API's entry function and exception types are there.
set -eu
lib=$1
symbols=$(nm -D --defined-only -C "$lib" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //')
status=0
foreign=$(printf '%s\n' "$symbols" | grep -Ev '^((typeinfo|typeinfo name|vtable|VTT) for )?kelvo::' || true)
if [ -n "$foreign" ]; then
  echo "symbols outside the kelvo:: API:"
  printf '%s\n' "$foreign"
  status=1
fi
for wanted in 'kelvo::createDefaultConfig()' \
              'typeinfo for kelvo::Exception' 'typeinfo for kelvo::InvalidUseException' \
              'typeinfo for kelvo::RuntimeException' 'typeinfo for kelvo::CommunicationException' \
              'typeinfo for kelvo::IConfig' 'typeinfo for kelvo::ICallBack' \
              'typeinfo for kelvo::IKelvoObject' 'typeinfo for kelvo::IData'; do
  if ! printf '%s\n' "$symbols" | grep -Fqx "$wanted"; then
    echo "missing: $wanted"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$(printf '%s\n' "$symbols" | wc -l) symbols, all kelvo::"
exit $status
