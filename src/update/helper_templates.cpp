// The installer hand-off scripts. They run after the agent has exited, so everything they need is
// written into them; every value is a single-quoted literal of the script's shell.
#include "update/helper_templates.hpp"

namespace quorlen::update::templates {

// POSIX shell. The installer is told the installation root: left to its default it would install
// into the default prefix, and an installation made elsewhere would self-test and restart its old
// program and record that as a success. A failed install leaves the old program in place; it is
// started again so that the computer is not left without its agent (the agent ended for the
// update and nothing else restarts it). A rollback whose moves fail is recorded as
// rollback_failed, never rolled_back.
const char kLinuxHelper[] = R"SH(#!/bin/sh
# Applies a staged Quorlen Agent update once the agent process has exited. Written by the agent.
set -u
umask 077
parent_pid=@PARENT_PID@
installer=@INSTALLER@
root=@ROOT@
state_dir=@STATE_DIR@
new_exe=@NEW_EXECUTABLE@
rollback=@ROLLBACK@
result=@RESULT@
version=@VERSION@

while kill -0 "$parent_pid" 2>/dev/null; do
  sleep 1
done

# An agent of this state directory may still run the old program (one started by hand while the
# update was applied from the command line): the new program's start would find it and succeed
# while the old version went on serving.
if [ -x "$root/app/quorlen-agent" ]; then
  "$root/app/quorlen-agent" stop --state-dir "$state_dir" >/dev/null 2>&1 || true
fi

is_rollback_copy() {
  [ -d "$rollback" ] && [ ! -L "$rollback" ]
}

status=failed
if is_rollback_copy && [ -x "$new_exe" ] && "$new_exe" self-test >/dev/null 2>&1; then
  rm -rf -- "$rollback"
fi

if chmod 700 "$installer" && "$installer" --prefix "$root" --no-setup </dev/null >/dev/null 2>&1; then
  if "$new_exe" self-test >/dev/null 2>&1 && "$new_exe" start --state-dir "$state_dir" >/dev/null 2>&1; then
    if is_rollback_copy; then
      rm -rf -- "$rollback"
    fi
    status=success
  elif is_rollback_copy; then
    "$new_exe" stop --state-dir "$state_dir" >/dev/null 2>&1 || true
    status=rollback_failed
    if mv -- "$root/app" "$root/failed-update-$(date +%s)"; then
      if mv -- "$rollback" "$root/app"; then
        status=rolled_back
      fi
    fi
    "$root/app/quorlen-agent" start --state-dir "$state_dir" >/dev/null 2>&1 || true
  fi
elif [ -x "$root/app/quorlen-agent" ]; then
  "$root/app/quorlen-agent" start --state-dir "$state_dir" >/dev/null 2>&1 || true
fi

printf '{"schema_version":1,"status":"%s","version":"%s","finished_at":%s}\n' \
  "$status" "$version" "$(date +%s)" >"$result.tmp" && mv -f -- "$result.tmp" "$result"

if [ "$status" = success ]; then
  rm -f -- "${result%/*}/pending.json"
fi
)SH";

// Windows PowerShell 5.1. Every failing command stops the script; the failures of the whole
// attempt are caught together and decide between rolled_back, failed and rollback_failed.
const char kWindowsHelper[] = R"PS(# Applies a staged Quorlen Agent update once the agent process has exited. Written by the agent.
$ErrorActionPreference = 'Stop'
$parentPid = @PARENT_PID@
$installer = @INSTALLER@
$root = @ROOT@
$stateDir = @STATE_DIR@
$newExe = @NEW_EXECUTABLE@
$rollback = @ROLLBACK@
$resultPath = @RESULT@
$version = @VERSION@
$appDir = Join-Path $root 'app'

function Write-Result([string]$status, [string]$detail) {
  $record = [ordered]@{
    schema_version = 1
    status = $status
    version = $version
    finished_at = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds()
    detail = $detail
  }
  ($record | ConvertTo-Json -Compress) | Set-Content -LiteralPath $resultPath -Encoding UTF8
}

function Test-ReparsePoint([string]$path) {
  ((Get-Item -LiteralPath $path -Force).Attributes -band [IO.FileAttributes]::ReparsePoint) -ne 0
}

# A console program run to its end; its exit code.
function Invoke-Agent([string]$exe, [string[]]$arguments) {
  $ErrorActionPreference = 'Continue'
  & $exe @arguments *> $null
  return $LASTEXITCODE
}

try {
  while (Get-Process -Id $parentPid -ErrorAction SilentlyContinue) {
    Start-Sleep -Milliseconds 250
  }
  $appPrefix = $appDir.TrimEnd('\') + '\'
  Get-Process -Name 'quorlen-agent' -ErrorAction SilentlyContinue |
    Where-Object { $_.Path -and $_.Path.StartsWith($appPrefix, [StringComparison]::OrdinalIgnoreCase) } |
    Stop-Process -Force -ErrorAction SilentlyContinue
  if (Test-Path -LiteralPath $rollback) {
    if (Test-ReparsePoint $rollback) { throw 'rollback_directory_is_reparse_point' }
    if ((Test-Path -LiteralPath $newExe) -and ((Invoke-Agent $newExe @('self-test')) -eq 0)) {
      Remove-Item -LiteralPath $rollback -Recurse -Force
    }
  }
  $install = Start-Process -FilePath $installer -ArgumentList '/S' -Wait -PassThru
  if ($install.ExitCode -ne 0) { throw ('installer_exit_' + $install.ExitCode) }
  if ((Invoke-Agent $newExe @('self-test')) -ne 0) { throw 'new_self_test_failed' }
  if ((Invoke-Agent $newExe @('start', '--state-dir', $stateDir)) -ne 0) { throw 'new_agent_start_failed' }
  if (Test-Path -LiteralPath $rollback) {
    if (Test-ReparsePoint $rollback) { throw 'rollback_directory_is_reparse_point' }
    Remove-Item -LiteralPath $rollback -Recurse -Force
  }
  Remove-Item -LiteralPath (Join-Path (Split-Path -Parent $resultPath) 'pending.json') -Force -ErrorAction SilentlyContinue
  Write-Result 'success' ''
} catch {
  $failure = $_.Exception.Message
  try {
    if (Test-Path -LiteralPath $rollback) {
      if (Test-Path -LiteralPath $newExe) { Invoke-Agent $newExe @('stop', '--state-dir', $stateDir) | Out-Null }
      if (Test-Path -LiteralPath $appDir) {
        $failed = Join-Path $root ('failed-update-' + [DateTimeOffset]::UtcNow.ToUnixTimeSeconds())
        Move-Item -LiteralPath $appDir -Destination $failed
      }
      Move-Item -LiteralPath $rollback -Destination $appDir
      $oldExe = Join-Path $appDir 'quorlen-agent.exe'
      if (Test-Path -LiteralPath $oldExe) { Invoke-Agent $oldExe @('start', '--state-dir', $stateDir) | Out-Null }
      Write-Result 'rolled_back' $failure
    } else {
      Write-Result 'failed' $failure
    }
  } catch {
    Write-Result 'rollback_failed' $_.Exception.Message
  }
}
)PS";

}  // namespace quorlen::update::templates
