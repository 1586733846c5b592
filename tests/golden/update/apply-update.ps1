# Applies a staged Quorlen Agent update once the agent process has exited. Written by the agent.
$ErrorActionPreference = 'Stop'
$parentPid = 4242
$installer = 'C:\Users\O''Brien $x `y`\AppData\Local\quorlen-agent\state\updates\rev\setup.exe'
$root = 'C:\Users\O''Brien $x `y`\AppData\Local\Programs\Quorlen ’’Agent’’ é'
$stateDir = 'C:\Users\O''Brien $x `y`\AppData\Local\quorlen-agent\state'
$newExe = 'C:\Users\O''Brien $x `y`\AppData\Local\Programs\Quorlen ’’Agent’’ é\app\quorlen-agent.exe'
$rollback = 'C:\Users\O''Brien $x `y`\AppData\Local\Programs\Quorlen ’’Agent’’ é\previous-update'
$resultPath = 'C:\Users\O''Brien $x `y`\AppData\Local\quorlen-agent\state\updates\result.json'
$version = '0.6.0'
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
