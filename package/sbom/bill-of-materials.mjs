// The package's bill of materials, CycloneDX 1.6 JSON, made and checked with
// the CycloneDX project's own library.
//   node bill-of-materials.mjs write FACTS VERSION OUT
//     FACTS: what package/third_party.py found the binaries carry (the same
//     reading the notices check makes); VERSION: the release's. Writes OUT
//     only once the library's validator accepts the document.
//   node bill-of-materials.mjs validate FILE
//     the library's strict JSON validation of a bill of materials.
// The document is the same bytes from the same facts: no time stamp, lists
// sorted, and a serial number derived from the document's own contents.
import { createHash } from 'node:crypto'
import { readFileSync, writeFileSync } from 'node:fs'

import * as CDX from '@cyclonedx/cyclonedx-library'
import { PackageURL } from 'packageurl-js'

// CycloneDX 1.6, from the library's namespace of the format's versions.
const format = Object.values(CDX).find((namespace) => namespace?.Spec1dot6 !== undefined).Spec1dot6

function component (type, name, options, licence) {
  const made = new CDX.Models.Component(type, name, options)
  made.licenses.add(licence)
  return made
}

function billOfMaterials (facts, version) {
  const bom = new CDX.Models.Bom()
  const ours = new CDX.Models.SpdxLicense('MIT')
  bom.metadata.component = component(CDX.Enums.ComponentType.Application, 'keltmpxx',
    { version, bomRef: 'keltmpxx', description: 'keltmpxx-' + version + '-win-x64.zip' }, ours)
  const binaries = new Map()
  for (const [name, type] of [['keltmpxx.dll', CDX.Enums.ComponentType.Library],
    ['viewhelper-probe.exe', CDX.Enums.ComponentType.Application]]) {
    const binary = component(type, name, { version, bomRef: name }, ours)
    bom.components.add(binary)
    bom.metadata.component.dependencies.add(binary.bomRef)
    binaries.set(name, binary)
  }
  // One component per Debian package that a work's pieces come from: a work
  // (one notices section) may span packages, and a package works.
  for (const work of facts.works) {
    for (const pkg of work.packages) {
      const purl = new PackageURL('deb', 'debian', pkg.name, pkg.version, null, null)
      const piece = component(CDX.Enums.ComponentType.Library, pkg.name, {
        version: pkg.version,
        bomRef: purl.toString() + '#' + work.name,
        purl,
        description: work.name
      }, new CDX.Models.LicenseExpression(work.licence))
      piece.properties.add(new CDX.Models.Property('keltmpxx:linked-from', pkg.found.join(', ')))
      bom.components.add(piece)
      for (const name of work.binaries) {
        const binary = binaries.get(name)
        if (!binary) throw new Error(`the facts name a binary the package does not ship: ${name}`)
        binary.dependencies.add(piece.bomRef)
      }
    }
  }
  return bom
}

function serialize (bom) {
  const serializer = new CDX.Serialize.JsonSerializer(new CDX.Serialize.JSON.Normalize.Factory(format))
  return serializer.serialize(bom, { sortLists: true, space: 2 }) + '\n'
}

// A version-5-shaped UUID of the document's SHA-256 without its serial.
function derivedSerial (text) {
  const hex = createHash('sha256').update(text).digest('hex').slice(0, 32).split('')
  hex[12] = '5'
  hex[16] = (8 | (parseInt(hex[16], 16) & 3)).toString(16)
  const h = hex.join('')
  return `urn:uuid:${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

async function validate (text) {
  const errors = await new CDX.Validation.JsonStrictValidator(format.version).validate(text)
  if (errors !== null) {
    throw new Error('the bill of materials is not valid CycloneDX ' + format.version + ': ' + JSON.stringify(errors))
  }
}

const [command, ...args] = process.argv.slice(2)
try {
  if (command === 'write' && args.length === 3) {
    const [factsFile, version, out] = args
    const bom = billOfMaterials(JSON.parse(readFileSync(factsFile, 'utf8')), version)
    bom.serialNumber = derivedSerial(serialize(bom))
    const text = serialize(bom)
    await validate(text)
    writeFileSync(out, text)
  } else if (command === 'validate' && args.length === 1) {
    await validate(readFileSync(args[0], 'utf8'))
    console.log(`bill-of-materials: ${args[0]} is valid CycloneDX ${format.version}`)
  } else {
    throw new Error('usage: bill-of-materials.mjs write FACTS VERSION OUT | validate FILE')
  }
} catch (error) {
  console.error(`bill-of-materials: ${error.message}`)
  process.exit(1)
}
